// A stand-in window library exporting only the entry-point names of one library level, for the
// loader's level detection. Nothing ever calls these functions.
#define EXPORT(name) \
    extern "C" __attribute__((visibility("default"))) void name() {}

#ifndef FAKE_WITHOUT_INIT
// Defining FAKE_WITHOUT_INIT drops only this export, so a build can lack glfwInit while keeping
// every other name. FAKE_LEVEL then adds five names at 31 or above and eight more at 32 or above.
// Each export is an empty extern "C" function with default visibility, so only the symbol name
// counts.
EXPORT(glfwInit)
#endif
EXPORT(glfwSetErrorCallback)
EXPORT(glfwTerminate)
EXPORT(glfwWindowHint)
EXPORT(glfwCreateWindow)
EXPORT(glfwDestroyWindow)
EXPORT(glfwWindowShouldClose)
EXPORT(glfwSetWindowShouldClose)
EXPORT(glfwGetWindowSize)
EXPORT(glfwSetWindowPos)
EXPORT(glfwGetFramebufferSize)
EXPORT(glfwShowWindow)
EXPORT(glfwGetPrimaryMonitor)
EXPORT(glfwGetVideoMode)
EXPORT(glfwMakeContextCurrent)
EXPORT(glfwGetCurrentContext)
EXPORT(glfwSwapBuffers)
EXPORT(glfwSwapInterval)
EXPORT(glfwGetProcAddress)
EXPORT(glfwPollEvents)
EXPORT(glfwSetFramebufferSizeCallback)
EXPORT(glfwSetWindowFocusCallback)
EXPORT(glfwSetWindowIconifyCallback)
EXPORT(glfwSetWindowCloseCallback)
EXPORT(glfwSetWindowRefreshCallback)
EXPORT(glfwSetKeyCallback)
EXPORT(glfwSetCharCallback)
EXPORT(glfwSetScrollCallback)
EXPORT(glfwSetCursorPosCallback)
EXPORT(glfwSetMouseButtonCallback)

#if FAKE_LEVEL >= 31
EXPORT(glfwSetDropCallback)
EXPORT(glfwCreateCursor)
EXPORT(glfwPostEmptyEvent)
EXPORT(glfwGetWindowFrameSize)
EXPORT(glfwSetCharModsCallback)
#endif

#if FAKE_LEVEL >= 32
EXPORT(glfwSetWindowMonitor)
EXPORT(glfwMaximizeWindow)
EXPORT(glfwFocusWindow)
EXPORT(glfwWaitEventsTimeout)
EXPORT(glfwGetKeyName)
EXPORT(glfwSetWindowIcon)
EXPORT(glfwSetWindowSizeLimits)
EXPORT(glfwGetTimerValue)
#endif
