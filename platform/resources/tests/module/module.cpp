// A module with resources of its own, loaded by the resource tests.
extern "C" __attribute__((visibility("default"))) const void* WpResTestAnchor() {
    return reinterpret_cast<const void*>(&WpResTestAnchor);
}
