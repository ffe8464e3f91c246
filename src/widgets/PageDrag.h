// Dragging a borderless page by its surface.
#pragma once

class QWidget;
class QMouseEvent;

// Call from a press on the page's surface. A left-button press asks the window manager to
// move the page with the mouse (QWindow::startSystemMove); where no window manager offers
// that, the page follows the mouse itself until the button is released. Other buttons do
// nothing. Returns whether a drag started.
bool DragPage(QWidget* page, QMouseEvent* event);
