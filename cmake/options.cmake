# Compiler and linker options: what everything gets, and the sets that targets choose by linking to them.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES OFF)

# No object names the checkout's own path, so checkouts share one compiler cache.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fms-extensions;-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
    "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=../=>")
find_program(CCACHE ccache)
if(CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 ${CCACHE})
endif()

add_library(quillon_warnings INTERFACE)
target_compile_options(quillon_warnings INTERFACE
    -Wall -Wextra -Werror -Wimplicit-fallthrough -Wvla -Wno-missing-field-initializers)

# For all test code and the simulator: undefined behaviour traps, and spans and containers check their bounds.
add_library(quillon_checks INTERFACE)
target_compile_definitions(quillon_checks INTERFACE _GLIBCXX_ASSERTIONS)
target_compile_options(quillon_checks INTERFACE -fsanitize=undefined -fno-sanitize=vptr,function -fsanitize-trap=all)

# For src/. The DLL runs inside other people's processes: no exceptions, and no code that runs unasked at load or exit.
add_library(quillon_product_options INTERFACE)
target_link_libraries(quillon_product_options INTERFACE quillon_warnings)
target_compile_options(quillon_product_options INTERFACE
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fstack-protector-strong -ffunction-sections -fdata-sections
    -Wglobal-constructors -Wexit-time-destructors -Wshadow -Wmissing-prototypes)
