// The platform clock's speed for the driver tests, apart from the kernel-side sources (the
// user-mode clock header brings the user-mode declarations with it).
#include <sim/clock.h>

void SetPlatformSpeed(double factor) { WpClockSetSpeed(factor); }
