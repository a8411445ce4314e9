# The crowd's allocation test starts oneTBB's workers before it counts (see the test).
target_link_libraries(gfx_crowd_alloc_test PRIVATE TBB::tbb)
