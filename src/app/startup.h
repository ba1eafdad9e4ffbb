// Start-up: the panels, the window, the handlers and the camera.
#pragma once

// Everything main does before handing control to GLUT's loop. GLUT's own options in argv
// (such as -display) are passed through to glutInit.
void startUp(int& argc, char** argv);
// Keeps the memory that the software renderer frees after each frame in the heap instead of
// handing it back to the kernel, which would fault it in again on the next frame. It sets glibc's
// mmap and trim thresholds over their defaults and over any that glibc's own environment
// variables gave; the program itself reads no environment variables.
void keepRendererMemory();
// Registers the eight GLUT handlers on the current window.
void registerHandlers();
