#pragma once
// The classes the user layer brings with it (dialogs, buttons, edits, menus, ...). Each control
// file registers itself with one static SystemClassRegistrar; the classes are registered the
// first time any class is looked up, so every process has them before its first CreateWindow.
namespace wpuser {

using RegisterFn = void (*)();

struct SystemClassRegistrar {
    explicit SystemClassRegistrar(RegisterFn fn);
};

// Runs every registrar once (window.cpp calls it before a class lookup).
void ensure_system_classes();

}  // namespace wpuser
