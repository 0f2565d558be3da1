# Project-wide compile settings and the add_module() helper: one static library per folder.

add_library(sorvane_warnings INTERFACE)
target_compile_options(sorvane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(WERROR)
    target_compile_options(sorvane_warnings INTERFACE -Werror)
endif()

if(SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# add_module(NAME SOURCES ... DEPS ...): a static library target sorvane_<NAME> whose headers are
# included by folder ("http/router.h").
function(add_module name)
    cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
    if(NOT M_SOURCES)
        # A folder whose code has not been written yet still configures.
        add_library(sorvane_${name} INTERFACE)
        target_include_directories(sorvane_${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(sorvane_${name} INTERFACE ${M_DEPS})
        return()
    endif()
    add_library(sorvane_${name} STATIC ${M_SOURCES})
    target_include_directories(sorvane_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(sorvane_${name} PUBLIC ${M_DEPS} PRIVATE sorvane_warnings)
endfunction()

# The sources of a folder's library: every .cpp in it (tests live under tests/).
macro(folder_sources out)
    file(GLOB ${out} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
endmacro()
