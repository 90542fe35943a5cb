// Tk's X input method, opened when text input first needs it instead of at every start.
#pragma once

namespace quillbox::startup {

// Call once after Tk_Init, on the thread that serves Tk's events. From then on the input
// method that Tk would have opened with its display opens, once per display, at the first
// focus on a widget that takes text (entries, text widgets, spinboxes, comboboxes) or at the
// first key pressed, whichever comes first.
void OpenInputMethodOnDemand();

}  // namespace quillbox::startup
