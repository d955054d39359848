// The fixed hold-to-talk combination as the pages show it. The badge names the keys only: the words around it
// say to hold them ("Hold Ctrl + Alt to dictate", "Hold to record").
export const HOTKEY_LABEL = "Ctrl + Alt";
