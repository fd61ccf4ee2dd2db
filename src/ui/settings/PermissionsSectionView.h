#pragma once

#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace kelvara {
class PermissionsSectionModel;
}

namespace kelvara::ui {

class SettingsCard;

// The permissions section: microphone, system audio and Accessibility, one card each; a card's
// row is built again whenever the permission changes.
class PermissionsSectionView : public QWidget {
    Q_OBJECT
public:
    PermissionsSectionView(PermissionsSectionModel& model, QWidget* parent = nullptr);

private:
    void refresh();

    PermissionsSectionModel& model_;
    std::vector<SettingsCard*> cards_;
};

} // namespace kelvara::ui
