// Keyboard shortcuts: the letter in parentheses in a control's label toggles or
// selects that control. A display checkbox's key has exactly the effect of a
// click: the value flips silently and onControl is called with the id. Return
// is "Generate", Delete cancels a running render, Esc quits.
#include <cctype>

#include "app/shell.h"

namespace {

void toggle(Control* checkbox) { checkbox->set_int_val(checkbox->get_int_val() == 0 ? 1 : 0); }

void toggleAndNotify(Control* checkbox) {
    toggle(checkbox);
    onControl(checkbox->id);
}

}  // namespace

void onKeyboard(unsigned char key, int /*x*/, int /*y*/) {
    if (key == KEY_ESCAPE) {
        shellHooks.exitProgram(0);
        return;
    }
    if (key == KEY_RETURN) {
        onControl(ID_GENERATE);
        return;
    }
    if (key == KEY_DELETE) {
        if (shellHooks.cancelRender) shellHooks.cancelRender();
        return;
    }
    switch (std::tolower(key)) {
        case 'g': toggleAndNotify(chkGrid); break;
        case 'x': toggleAndNotify(chkAxes); break;
        case 'p': toggleAndNotify(chkPerspective); break;
        case 'l': toggleAndNotify(chkLighting); break;
        case 'h': toggleAndNotify(chkSmooth); break;
        case 'f': toggleAndNotify(chkFilled); break;
        case 'w': toggleAndNotify(chkWireframe); break;
        case 'v': toggleAndNotify(chkVertices); break;
        case 'a': toggleAndNotify(chkAabbFast); break;
        case 's': toggleAndNotify(chkAabbAccurate); break;
        case 'c': toggleAndNotify(chkColor); break;
        case 'm': toggle(chkOpenMP); break;
        case 'e': toggle(chkSaveImage); break;
        case 'r': radRenderMode->set_int_val(0); break;
        case 'o': radRenderMode->set_int_val(1); break;
        case 'b': radRenderMode->set_int_val(2); break;
        default: break;
    }
}
