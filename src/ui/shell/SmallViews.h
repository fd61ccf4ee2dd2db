#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kelvara::ui {

// A coloured icon-and-label status chip: green when ok, orange otherwise.
QWidget* makeStatusBadge(const QString& icon, const QString& label, bool ok, QWidget* parent = nullptr);
// The orange banner with an action button used for a missing permission.
QWidget* makePermissionBanner(const QString& icon, const QString& message, const QString& buttonLabel,
                              std::function<void()> action, QWidget* parent = nullptr);

} // namespace kelvara::ui
