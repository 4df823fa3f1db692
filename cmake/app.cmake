# The application library (src/, without main.cpp) and the quarn executable.
add_executable(quarn src/main.cpp)
target_compile_options(quarn PRIVATE ${QUARN_WARNINGS})
target_compile_definitions(quarn PRIVATE QUARN_VERSION="${PROJECT_VERSION}")
target_link_libraries(quarn PRIVATE quarn_core)
