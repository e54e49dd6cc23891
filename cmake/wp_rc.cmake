# wp_add_resources(TARGET script.rc [CODEPAGE cp] [DEPENDS files...])
# Compiles a resource script with the packaged windres into the binary .res format and embeds
# it in TARGET; at load time the module registers its resources under its own HMODULE, where
# FindResourceA and the Load* calls find them. windres runs the host C preprocessor with
# RC_INVOKED defined; platform/resources/rc_include comes first on the include path so that
# <windows.h>, "afxres.h" and <commctrl.h> in a script give plain constants (winres.h), then
# platform/include and the script's own folder (resource.h).
find_program(WP_WINDRES NAMES i686-w64-mingw32-windres windres REQUIRED)

function(wp_add_resources target script)
  cmake_parse_arguments(R "" "CODEPAGE" "DEPENDS" ${ARGN})
  get_filename_component(rc_path ${script} ABSOLUTE)
  get_filename_component(rc_name ${script} NAME_WE)
  get_filename_component(rc_dir ${rc_path} DIRECTORY)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_res)
  set(res ${out_dir}/${rc_name}.res)
  set(cp_args)
  if(R_CODEPAGE)
    set(cp_args -c ${R_CODEPAGE})
  endif()
  # Everything the script may pull in: any file beside it counts as a dependency.
  file(GLOB rc_inputs ${rc_dir}/*.h ${rc_dir}/*.bmp ${rc_dir}/*.ico ${rc_dir}/*.cur ${rc_dir}/res/*)
  add_custom_command(
    OUTPUT ${res}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${WP_WINDRES} --preprocessor=cpp --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
            ${cp_args} -I ${PROJECT_SOURCE_DIR}/platform/resources/rc_include -I ${PROJECT_SOURCE_DIR}/platform/include
            -I ${rc_dir} -O res -i ${rc_path} -o ${res}
    DEPENDS ${rc_path} ${rc_inputs} ${R_DEPENDS}
    WORKING_DIRECTORY ${rc_dir}
    COMMENT "windres ${script}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "${target}_${rc_name}" sym)
  set(embed ${out_dir}/${rc_name}_res.cpp)
  file(WRITE ${embed}.in
"// Generated: the compiled resources of ${script}, registered under this module's handle.
#include <cstddef>
asm(\".section .rodata\\n\"
    \".balign 4\\n\"
    \".local wp_res_${sym}_begin\\n\"
    \".local wp_res_${sym}_end\\n\"
    \"wp_res_${sym}_begin:\\n\"
    \".incbin \\\"${res}\\\"\\n\"
    \"wp_res_${sym}_end:\\n\"
    \".previous\\n\");
extern \"C\" const unsigned char wp_res_${sym}_begin[] __asm__(\"wp_res_${sym}_begin\");
extern \"C\" const unsigned char wp_res_${sym}_end[] __asm__(\"wp_res_${sym}_end\");
extern \"C\" int WpRegisterResources(const void* anchor, const void* data, size_t size);
extern \"C\" int WpUnregisterResources(const void* anchor, const void* data);
namespace {
struct Registration {
    Registration() { WpRegisterResources(this, wp_res_${sym}_begin, size_t(wp_res_${sym}_end - wp_res_${sym}_begin)); }
    ~Registration() { WpUnregisterResources(this, wp_res_${sym}_begin); }
} registration;
}  // namespace
")
  configure_file(${embed}.in ${embed} COPYONLY)
  set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${res} GENERATED TRUE)
  target_sources(${target} PRIVATE ${embed})
endfunction()
