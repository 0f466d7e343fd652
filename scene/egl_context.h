// A headless OpenGL context (EGL, surfaceless Mesa, compatibility profile) for the
// headless tools and the GL tests. No X server is needed.
#pragma once

#include <memory>
#include <string>

#include "scene/result.h"

namespace meshtrace {

class EglContext {
public:
    // Creates and makes current a context; the failure names the EGL call that refused.
    static Result<std::unique_ptr<EglContext>> create();
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

private:
    EglContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace meshtrace
