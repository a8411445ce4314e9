# The project's scripts that are programs of their own: scripts/speed_tables.py (the README's speed
# tables) is tested on saved benchmark reports, with the Python the packages install (python3).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME scripts_speed_tables COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/speed_tables_test.py)
set_tests_properties(scripts_speed_tables PROPERTIES LABELS cpu TIMEOUT 60)
