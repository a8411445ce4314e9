# The loader's tests set the sizes from which a load spreads over threads (a library-internal header),
# and load from oneTBB tasks and arenas of their own.
target_include_directories(gfx_model_loader_test PRIVATE ${PROJECT_SOURCE_DIR}/internal)
target_link_libraries(gfx_model_loader_test PRIVATE TBB::tbb)
