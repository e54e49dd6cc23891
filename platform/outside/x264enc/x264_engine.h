/*
 * Declares the factory for the H.264 engine behind the shared encoder interface.
 */
#pragma once

#include <video_encoder.h>

CEncoderEngine* NewX264Engine();
