# What the Windows build of the program carries beyond the code: its icon,
# and the install rules that make the folder a customer unzips (the program,
# Qt's libraries and plugins, and the MinGW runtime, side by side).
# Included from packaging/CMakeLists.txt when building for Windows.

# --- The icon ----------------------------------------------------------------

# The project's SVG drawn at the sizes Windows picks from: small icons in
# lists and title bars (16, 24), the desktop and Explorer (32, 48, 64), large
# views (128, 256).
find_program(RSVG_CONVERT rsvg-convert)
find_program(IMAGEMAGICK_CONVERT NAMES convert magick)
if(NOT RSVG_CONVERT OR NOT IMAGEMAGICK_CONVERT)
    message(FATAL_ERROR "The Windows icon is made with rsvg-convert and ImageMagick: "
                        "install the Debian packages librsvg2-bin and imagemagick.")
endif()
set(KELTO_WINDOWS_ICON_SIZES 16 24 32 48 64 128 256)
set(KELTO_WINDOWS_ICON ${CMAKE_CURRENT_BINARY_DIR}/kelto-modem-config.ico)
set(render_commands "")
set(bitmaps "")
foreach(size ${KELTO_WINDOWS_ICON_SIZES})
    set(bitmap ${CMAKE_CURRENT_BINARY_DIR}/ico/${size}.png)
    list(APPEND render_commands COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${bitmap}
                                        ${CMAKE_CURRENT_SOURCE_DIR}/kelto-modem-config.svg)
    list(APPEND bitmaps ${bitmap})
endforeach()
add_custom_command(OUTPUT ${KELTO_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/ico
    ${render_commands}
    COMMAND ${IMAGEMAGICK_CONVERT} ${bitmaps} ${KELTO_WINDOWS_ICON}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kelto-modem-config.svg
    VERBATIM)
add_custom_target(kelto-modem-config-ico DEPENDS ${KELTO_WINDOWS_ICON})
add_dependencies(${KELTO_EXECUTABLE} kelto-modem-config-ico)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/kelto-modem-config.rc
    PROPERTIES OBJECT_DEPENDS ${KELTO_WINDOWS_ICON})

# --- The folder a customer unzips --------------------------------------------

# Qt's own windeployqt is a Windows program; a cross build finds what the
# program needs by reading the imports of the program and its plugins
# (objdump), and copies every library found among Qt's and the compiler's.
# Whatever is not found there is a library of Windows itself.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE libwinpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(library libstdcxx libwinpthread)
    if(NOT IS_ABSOLUTE "${${library}}" OR NOT EXISTS "${${library}}")
        message(FATAL_ERROR "The compiler does not know where its runtime library "
                            "${${library}} is: is this MinGW-w64 with POSIX threads?")
    endif()
endforeach()
get_filename_component(compiler_runtime_dir "${libstdcxx}" DIRECTORY)
get_filename_component(pthread_runtime_dir "${libwinpthread}" DIRECTORY)

# The Windows platform plugin, without which Qt shows no window, and the style
# that gives the window the look of the Windows it runs on.
set(deploy_script ${CMAKE_CURRENT_BINARY_DIR}/deploy-windows-$<CONFIG>.cmake)
file(GENERATE OUTPUT ${deploy_script} CONTENT "
set(KELTO_PROGRAM \"$<TARGET_FILE_NAME:${KELTO_EXECUTABLE}>\")
set(KELTO_PLUGINS \"platforms/$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>\"
                  \"styles/$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>\")
set(KELTO_LIBRARY_DIRS \"$<TARGET_FILE_DIR:Qt6::Core>\" \"${compiler_runtime_dir}\"
                       \"${pthread_runtime_dir}\")
set(KELTO_OBJDUMP \"${CMAKE_OBJDUMP}\")
set(KELTO_STRIP \"${CMAKE_STRIP}\")
include(\"${PROJECT_SOURCE_DIR}/windows/deploy-folder.cmake\")
")
# After the program itself is installed, which packaging/CMakeLists.txt does further down.
cmake_language(DEFER CALL install SCRIPT ${deploy_script})
