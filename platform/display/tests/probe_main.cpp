// A program of the machine for the display tests: ends with 10 when its screen shows on a
// desktop, 20 when it runs headless.
#include <windows.h>
#include <sim/display.h>

int main() {
    WP_DISPLAY_STATS stats;
    return WpDisplayGetStats(&stats) ? 10 : 20;
}
