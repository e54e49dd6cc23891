#pragma once
// The whole capture path for `seconds`, its figures printed beside the memcpy share of the same
// bytes. False when the graph cannot be built or delivers nothing.
bool RunWholePath(double seconds);
