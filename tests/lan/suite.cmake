# The LAN suite runs korvenctl against the simulators in the private LAN: it needs the program built.
add_dependencies(${SUITE_TARGET} korvenctl)
target_compile_definitions(${SUITE_TARGET} PRIVATE KORVENCTL_PATH="$<TARGET_FILE:korvenctl>")
