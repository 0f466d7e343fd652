/*
 * Keeps the values of a panel's controls and builds the flat list that holds them. User changes go
 * through the silent setters first and call back afterwards, so a callback that reads the control
 * already sees the new value. The add functions all go through one private add, which appends to
 * the list; nesting exists only as each control's container pointer, so a container has to be
 * created before its children.
 */
#include "app/panel.h"

#include <cassert>

namespace meshtrace {

void Control::set_int_val(int value) {
    intValue_ = value;
    // A float holds whole numbers exactly only up to 16777216, so 16777217 reads back from the
    // float view as 16777216 while the integer view stays exact.
    floatValue_ = static_cast<float>(value);
    if (kind == ControlKind::editInt) text_ = std::to_string(value);
}

void Control::set_float_val(float value) {
    floatValue_ = value;
    // The cast drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
    intValue_ = static_cast<int>(value);
    if (kind == ControlKind::editInt) text_ = std::to_string(intValue_);
}

void Control::set_text(const std::string& text) {
    text_ = text;
    if (kind == ControlKind::editInt) {
        // Integer texts hold digits only (the drawing layer filters input); an
        // unparsable text keeps the previous value.
        try {
            intValue_ = std::stoi(text);
            floatValue_ = static_cast<float>(intValue_);
        } catch (...) {
        }
        // Rewrites the text from the stored integer: "007" becomes "7", and after a failed parse,
        // as with an empty text, the previous number replaces what was typed.
        text_ = std::to_string(intValue_);
    }
}

void Control::userSetInt(int value) {
    set_int_val(value);
    notify();
}

void Control::userSetFloat(float value) {
    set_float_val(value);
    notify();
}

void Control::userCommitText(const std::string& text) {
    set_text(text);
    notify();
}

void Control::userPress() { notify(); }

void Control::userSubmit(const std::string& text) {
    userCommitText(text);
    if (submitCallback != nullptr) submitCallback(id);
}

Control* Panel::add(ControlKind kind, const std::string& label, Control* container, int id,
                    ControlCallback callback) {
    // The size is read before the append, so the first control gets order 1. Each control has its
    // own allocation, so growth of the vector doesn't move it and container pointers stay usable.
    controls.push_back(std::make_unique<Control>(kind, label, container, static_cast<int>(controls.size()) + 1));
    Control* c = controls.back().get();
    c->id = id;
    c->callback = callback;
    return c;
}

Control* Panel::addRollout(Control* container, const std::string& label, bool open) {
    Control* c = add(ControlKind::rollout, label, container);
    c->open = open;
    return c;
}

Control* Panel::addCheckbox(Control* container, const std::string& label, int id, ControlCallback callback) {
    return add(ControlKind::checkbox, label, container, id, callback);
}

Control* Panel::addEditText(Control* container, const std::string& label, ControlKind kind, ControlCallback callback) {
    assert(kind == ControlKind::editText || kind == ControlKind::editInt);
    Control* c = add(kind, label, container, CONTROL_NO_ID, callback);
    // Makes the field start with the text "0"; the integer alone is already 0, but the text would
    // be empty.
    if (kind == ControlKind::editInt) c->set_int_val(0);
    return c;
}

Control* Panel::addSpinner(Control* container, const std::string& label, ControlKind kind) {
    assert(kind == ControlKind::spinnerFloat || kind == ControlKind::spinnerInt);
    return add(kind, label, container);
}

Control* Panel::addRadioGroup(Control* container, int id, ControlCallback callback) {
    return add(ControlKind::radioGroup, "", container, id, callback);
}

Control* Panel::addRadioButton(Control* group, const std::string& label) {
    assert(group != nullptr && group->kind == ControlKind::radioGroup);
    // Counted before the new button is added, so a group's buttons get 0, 1, 2 in order of
    // creation, even when other controls are created in between.
    int buttonsSoFar = 0;
    for (const auto& c : controls)
        if (c->container == group) ++buttonsSoFar;
    Control* c = add(ControlKind::radioButton, label, group);
    c->radioValue = buttonsSoFar;
    return c;
}

Control* Panel::addButton(Control* container, const std::string& label, int id, ControlCallback callback) {
    return add(ControlKind::button, label, container, id, callback);
}

}  // namespace meshtrace
