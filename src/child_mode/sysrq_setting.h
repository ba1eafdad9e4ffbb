// kernel.sysrq as the SysRq limit sees it: the machine's own setting, the limit for it, and
// what taking, keeping and giving back the limit write.
#pragma once

#include <optional>
#include <string>

// The one SysRq function left in force: sync, which loses nothing and helps a machine that
// hangs.
constexpr int syncBit = 16;

// A setting as the kernel shows it, a decimal int: "-1" is as valid as "438" (the kernel reads
// a negative value as a mask in two's complement, so -1 allows everything). Nothing else is:
// no sign but a leading '-', no spaces, nothing that does not fit an int.
std::optional<int> parseSetting(const std::string& text);

// The limit for a machine's own setting: sync where the machine allows it, nothing else. 1
// allows every function, so its limit is 16; 0 allows none and stays 0; any other value keeps
// its own sync bit alone.
int limitFor(int own);

// One take or look of the limit, from the setting saved at the first take (none before it)
// and the value now in the file. A value that is not the limit for the saved one was written
// by something else (an administrator, a package's script reloading sysctl settings): it is
// the machine's own from then on.
struct Enforcement {
    int own = 0;          // the machine's own setting from now on
    int limit = 0;        // what the file must hold
    bool save = false;    // own must be saved: nothing was, or a new value was written
    bool write = false;   // the file must be written with limit
    std::string message;  // a line for the journal about a value written by something else
};
Enforcement enforce(std::optional<int> saved, int current);

// The last hold's end: the machine's own setting back, unless the file holds a value that
// something else wrote since the last look, which then stays as the machine's. current is
// empty when the file cannot be read; own is written then.
struct GiveBack {
    bool write = false;   // the file must be written with own
    std::string message;  // the line for the journal, always one
};
GiveBack giveBack(int own, std::optional<int> current);

// Whether a name is a connection's as systemd has named them (3, 0-593-1000, 0-1-593-1000,
// 0-1-593_309-1000, and whatever comes): a plain word that is safe in a file name, 1 to 128
// of A-Z, a-z, 0-9, '_' and '-'.
bool isConnectionWord(const std::string& name);
