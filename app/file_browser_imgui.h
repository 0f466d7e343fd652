#pragma once

namespace meshtrace {

// Fonts of the panel: ImGui's own, with the glyphs its labels need beyond Latin-1.
// Call once, after the ImGui context is created.
void addPanelGlyphs();

// The in-panel list of "Browse…" over the panel strip at x, when shown.
// Call between drawPanel and ImGui::Render.
void drawFileList(float x, float width, float height);

}  // namespace meshtrace
