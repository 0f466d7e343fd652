// The Embree mode of a build without Embree 3: trace/embree_scene.cpp compiled here
// without MESHTRACE_HAVE_EMBREE (whatever the main build found), so the path a machine
// without libembree-dev takes is tested on every machine.
#include <gtest/gtest.h>

#include "trace/embree_scene.h"
#include "trace/render_context.h"

using namespace meshtrace;

TEST(EmbreeMissing, TheModeSaysInOneLineThatThisBuildHasNoEmbree) {
    EXPECT_FALSE(embreeAvailable());
    const std::string message = embreeMissingMessage();
    EXPECT_EQ(message, "W/ Embree: this build has no Embree 3 (install libembree-dev and rebuild)");
    EXPECT_EQ(message.find('\n'), std::string::npos);
    RenderContext context;
    const Result<EmbreeSceneHandle> scene = buildEmbreeScene(context);
    ASSERT_FALSE(scene.ok());
    EXPECT_EQ(scene.error(), message);
}
