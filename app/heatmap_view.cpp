/*
 * Holds the latest heatmap in the shell's state and writes it out on request. Saving uses that
 * kept copy, not the panel's present settings, so keepHeatmap must have run first; otherwise the
 * user gets an error message.
 */
#include "app/heatmap_view.h"

#include <ctime>
#include <filesystem>

#include "app/shell.h"
#include "trace/snapshot.h"

namespace meshtrace {

void keepHeatmap(const RenderCost& cost) {
    ShownHeatmap& h = shell().heatmap;
    h.colours = costHeatmap(cost, h.top);
    h.width = cost.width;
    h.height = cost.height;
}

void onSaveHeatmap(int /*id*/) {
    ShellState& sh = shell();
    if (sh.heatmap.empty()) {
        sh.status.post(MessageKind::error,
                       "no heatmap to save: tick \"Cost heatmap\" and render with brute force, the BIH or the BVH");
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const Written written = saveSnapshotIn("shots", snapshotStem(local) + "-heatmap", sh.heatmap.colours.data(),
                                           sh.heatmap.width, sh.heatmap.height);
    if (!written.ok()) {
        sh.status.post(MessageKind::error, "cannot write the heatmap: " + written.error());
        return;
    }
    // With an error code, absolute reports failure instead of throwing. The message then falls
    // back to the path as written, since the file is already saved.
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(written.value(), ec);
    sh.status.post(MessageKind::info, "heatmap written: " + (ec ? written.value() : whole.lexically_normal()).string());
}

}  // namespace meshtrace
