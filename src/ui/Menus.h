#pragma once
#include "Component.h"

#include <windows.h>

class TMenuItem : public TComponent {
public:
    using TComponent::TComponent;
    ~TMenuItem() override;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string value) { FCaption = std::move(value); }
    bool Checked() const { return FChecked; }
    // Checking a radio item clears the other radio items of its group in the same submenu.
    void SetChecked(bool value);
    bool RadioItem() const { return FRadioItem; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool value) { FVisible = value; }
    // A disabled item is shown greyed and cannot be chosen.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }
    TMenuItem* Parent() const { return FParent; }
    const std::vector<TMenuItem*>& Items() const { return FItems; }
    void Add(TMenuItem* item);
    void Remove(TMenuItem* item);

    TNotifyEvent OnClick;
    virtual void Click();

    void SetParentComponent(TComponent* parent) override;
    void SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader) override;

private:
    std::string FCaption;
    bool FChecked = false;
    bool FRadioItem = false;
    int FGroupIndex = 0;
    bool FVisible = true;
    bool FEnabled = true;
    TMenuItem* FParent = nullptr;
    std::vector<TMenuItem*> FItems;
};

// A menu shown at a point. Its Windows menu is built for each showing from
// the visible items, so hidden items and check marks never go stale.
class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* owner);
    TMenuItem& Items() { return FItems; }
    // Just before each showing: the items' state can be brought up to date.
    TNotifyEvent OnPopup;
    // Shows the menu and runs the chosen item's click, if any.
    void Popup(int x, int y, HWND owner);

private:
    TMenuItem FItems;
};
