#!/usr/bin/env python3
"""A Tk entry that prints "focus" once it has the keyboard focus and "text:<contents>" after every change."""
import sys
import tkinter

root = tkinter.Tk(className="tk_entry")
root.title("tk entry")
value = tkinter.StringVar()
entry = tkinter.Entry(root, textvariable=value, width=60)
entry.pack()


def changed(*_):
    print("text:" + value.get().replace("\\", "\\\\").replace("\n", "\\n"), flush=True)


value.trace_add("write", changed)
entry.bind("<FocusIn>", lambda _: print("focus", flush=True))
entry.focus_set()
root.mainloop()
