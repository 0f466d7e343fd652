// Keyboard shortcuts: the letter in parentheses in a control's label toggles or
// selects that control. A display checkbox's key has exactly the effect of a
// click: the value flips silently and onControl is called with the id.
#include <cctype>

#include "app/shell.h"

namespace {

void toggle(Control* checkbox) { checkbox->set_int_val(checkbox->get_int_val() == 0 ? 1 : 0); }

void toggleAndNotify(Control* checkbox, int id) {
    toggle(checkbox);
    onControl(id);
}

}  // namespace

void onKeyboard(unsigned char key, int /*x*/, int /*y*/) {
    if (key == KEY_ESCAPE) {
        shellHooks.exitProgram(0);
        return;
    }
    switch (std::tolower(key)) {
        case 'g': toggleAndNotify(chkGrid, ID_GRID); break;
        case 'x': toggleAndNotify(chkAxes, ID_AXES); break;
        case 'p': toggleAndNotify(chkPerspective, ID_PERSPECTIVE); break;
        case 'l': toggleAndNotify(chkLighting, ID_LIGHTING); break;
        case 'h': toggleAndNotify(chkSmooth, ID_SMOOTH); break;
        case 'f': toggleAndNotify(chkFilled, ID_FILLED); break;
        case 'w': toggleAndNotify(chkWireframe, ID_WIREFRAME); break;
        case 'v': toggleAndNotify(chkVertices, ID_VERTICES); break;
        case 'a': toggleAndNotify(chkAabbFast, ID_AABB_FAST); break;
        case 's': toggleAndNotify(chkAabbAccurate, ID_AABB_ACCURATE); break;
        case 'c': toggleAndNotify(chkColor, ID_COLOR); break;
        case 'm': toggle(chkOpenMP); break;
        case 'e': toggle(chkSaveImage); break;
        case 'r': radRenderMode->set_int_val(0); break;
        case 'o': radRenderMode->set_int_val(1); break;
        case 'b': radRenderMode->set_int_val(2); break;
        default: break;
    }
}
