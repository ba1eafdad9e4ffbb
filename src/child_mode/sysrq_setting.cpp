// The SysRq limit's arithmetic: values, limits and what each step writes.
#include "child_mode/sysrq_setting.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

std::optional<int> parseSetting(const std::string& text) {
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    // Refuses empty text and a lone "-". Ten digits are enough for any int and keep strtoll far
    // from overflow; padded zeros count towards them.
    if (text.size() == digits || text.size() > digits + 10) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // Ten digits can still exceed an int: 2147483648 ends here.
    if (errno != 0 || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

int limitFor(int own) {
    // 1 needs its own case because 1 & 16 is 0; 438 and -1 both contain the bit and give 16.
    return own == 1 ? syncBit : (own & syncBit);
}

Enforcement enforce(std::optional<int> saved, int current) {
    Enforcement step;
    // With 438 saved and 16 in the file, the limit already holds. Taking 16 as the machine's own
    // here would lose the 438.
    if (saved && current == limitFor(*saved)) {
        step.own = *saved;
        step.limit = current;
        return step;
    }
    step.own = current;
    step.limit = limitFor(current);
    step.save = true;
    // 0 and 16 are their own limits, so they are saved but not written.
    step.write = current != step.limit;
    if (saved) {
        const std::string value = std::to_string(current);
        step.message = step.write ? "kernel.sysrq was set to " + value + ": limited to " +
                                        std::to_string(step.limit) + " again, " + value +
                                        " is the machine's own"
                                  : "kernel.sysrq was set to " + value +
                                        ", which allows no more than sync: kept, and the "
                                        "machine's own";
    }
    return step;
}

GiveBack giveBack(int own, std::optional<int> current) {
    // With own 438, a file holding 16 gets 438 back, while one holding 1 keeps it.
    if (current && *current != limitFor(own)) {
        return {false, "kernel.sysrq left at " + std::to_string(*current) +
                           ", the last value written by something else"};
    }
    return {true, "kernel.sysrq back to " + std::to_string(own)};
}

bool isConnectionWord(const std::string& name) {
    if (name.empty() || name.size() > 128) return false;
    for (const char c : name) {
        // Neither '/' nor '.' passes, so the marker name that runChildMode builds cannot point
        // into another directory.
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!word) return false;
    }
    return true;
}
