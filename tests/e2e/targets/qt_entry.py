#!/usr/bin/env python3
"""A Qt line edit that prints "focus" once it has the keyboard focus and "text:<contents>" after every change."""
import sys

from PyQt5.QtCore import QEvent, QObject
from PyQt5.QtWidgets import QApplication, QLineEdit

app = QApplication(sys.argv)
edit = QLineEdit()
edit.setWindowTitle("qt entry")
edit.resize(480, 40)


class FocusWatch(QObject):
    def eventFilter(self, watched, event):
        if event.type() == QEvent.FocusIn:
            print("focus", flush=True)
        return False


watch = FocusWatch()
edit.installEventFilter(watch)
edit.textChanged.connect(lambda text: print("text:" + text.replace("\\", "\\\\").replace("\n", "\\n"), flush=True))
edit.show()
sys.exit(app.exec_())
