// Stroke-font text placed and oriented in the scene.
#pragma once

#include "geometry/vec4.h"

// Draws text with its baseline starting at position, facing along normal and upright along
// up, each character height world units tall, in the current colour and line width. With
// smooth set, line smoothing and blending are on for the text and off afterwards. Expects
// GL_MODELVIEW current and leaves the model-view matrix as it found it.
void drawLabel(const Vec4& position, const char* text, float height, const Vec4& normal,
               const Vec4& up, bool smooth);
