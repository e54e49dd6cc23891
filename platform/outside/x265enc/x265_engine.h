/*
 * Declares the factory for the H.265 engine behind the shared encoder interface.
 */
#pragma once

#include <video_encoder.h>

CEncoderEngine* NewX265Engine();
