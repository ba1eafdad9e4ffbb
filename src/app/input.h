// Keyboard, mouse-button and idle handlers, and the colour shuffle.
#pragma once

// Space shuffles the colours; every other key types a printable character on the selected
// panel. No key ends the program.
void onKeyboard(unsigned char key, int x, int y);
// Special keys type the character of the low 8 bits of their code.
void onSpecialKey(int key, int x, int y);
// Button flags, click detection (a click toggles auto-rotation) and the pointer position.
void onMouse(int button, int state, int x, int y);
// One tick: the clock, the automatic turn, letter ageing and a redisplay.
void onIdle();

// The character that key code c types: 33 to 126 as they are, everything else folded into
// that range (space, 32, is the shuffle and is not passed here by onKeyboard).
char printableCharacter(unsigned char c);
// New random palette: a dark background and saturated colours for everything else.
void shuffleColours();
// A random integer in lo ... hi, both included, from the C library's unseeded rand.
int randomInt(int lo, int hi);
// The same for a given 15-bit value r (0 ... 32767).
int randomIntFrom(int r, int lo, int hi);
// The next 15-bit value of rand: its top 15 bits where rand gives more.
int random15();
