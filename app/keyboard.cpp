// Keyboard shortcuts: the letter in parentheses in a control's label toggles or
// selects that control. A display checkbox's key has exactly the effect of a
// click: the value flips silently and onControl is called with the id. Return
// is "Generate", Delete cancels a running render, Esc quits. The two render modes
// added later, "W/ BVH" and "W/ Embree", have n and k.
#include <cctype>

#include "app/shell.h"

namespace meshtrace {

namespace {

void toggle(Control* checkbox) { checkbox->set_int_val(checkbox->get_int_val() == 0 ? 1 : 0); }

void toggleAndNotify(Control* checkbox) {
    toggle(checkbox);
    onControl(checkbox->id);
}

}  // namespace

void onKeyboard(unsigned char key, int /*x*/, int /*y*/) {
    ShellState& sh = shell();
    // While the panel asks whether to start a long render, Return starts it and Esc
    // declines (and does not quit); other keys keep their use.
    if (sh.status.question && (key == KEY_RETURN || key == KEY_ESCAPE)) {
        if (sh.hooks.answerRender) sh.hooks.answerRender(key == KEY_RETURN);
        return;
    }
    if (key == KEY_ESCAPE) {
        sh.hooks.exitProgram(0);
        return;
    }
    if (key == KEY_RETURN) {
        onControl(ID_GENERATE);
        return;
    }
    if (key == KEY_DELETE) {
        if (sh.hooks.cancelRender) sh.hooks.cancelRender();
        return;
    }
    switch (std::tolower(key)) {
        case 'g': toggleAndNotify(sh.chkGrid); break;
        case 'x': toggleAndNotify(sh.chkAxes); break;
        case 'p': toggleAndNotify(sh.chkPerspective); break;
        case 'l': toggleAndNotify(sh.chkLighting); break;
        case 'h': toggleAndNotify(sh.chkSmooth); break;
        case 'f': toggleAndNotify(sh.chkFilled); break;
        case 'w': toggleAndNotify(sh.chkWireframe); break;
        case 'v': toggleAndNotify(sh.chkVertices); break;
        case 'a': toggleAndNotify(sh.chkAabbFast); break;
        case 's': toggleAndNotify(sh.chkAabbAccurate); break;
        case 'c': toggleAndNotify(sh.chkColor); break;
        case 'm': toggle(sh.chkOpenMP); break;
        case 'e': toggle(sh.chkSaveImage); break;
        case 'r': sh.radRenderMode->set_int_val(0); break;
        case 'o': sh.radRenderMode->set_int_val(1); break;
        case 'b': sh.radRenderMode->set_int_val(2); break;
        // No letter of "BVH" or "Embree" is free: n for an N-wide BVH, k for
        // Embree's ray-tracing kernels.
        case 'n': sh.radRenderMode->set_int_val(3); break;
        case 'k': sh.radRenderMode->set_int_val(4); break;
        default: break;
    }
}

}  // namespace meshtrace
