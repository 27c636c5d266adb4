/*
 * Keeps a tree of menu items and makes a Windows menu from it for each showing. Items point to
 * their parent and children without owning them. Popup lets OnPopup update the items, builds the
 * menu while listing the items in id order, waits for the choice and clicks the item the returned
 * id leads to.
 */
#include "Menus.h"
#include "Forms.h"
#include "Handles.h"
#include "LayoutReader.h"
#include "WideString.h"

#include <algorithm>

// Cuts the links both ways, so parent and children may be destroyed in either order: the parent
// keeps no dangling pointer, and the children will not call Remove on a dead parent.
TMenuItem::~TMenuItem()
{
    if (FParent)
        FParent->Remove(this);
    for (TMenuItem* item : FItems)
        item->FParent = nullptr;
}

// Does not detach the item from an earlier parent; call Remove there first.
void TMenuItem::Add(TMenuItem* item)
{
    item->FParent = this;
    FItems.push_back(item);
}

void TMenuItem::Remove(TMenuItem* item)
{
    FItems.erase(std::remove(FItems.begin(), FItems.end(), item), FItems.end());
    item->FParent = nullptr;
}

void TMenuItem::SetChecked(bool value)
{
    FChecked = value;
    // Reads the radio flag and group as they are now, so a layout has to give RadioItem and
    // GroupIndex before Checked. Checking one item of group 1 leaves a checked item of group 2
    // alone.
    if (value && FRadioItem && FParent)
        for (TMenuItem* sibling : FParent->FItems)
            if (sibling != this && sibling->FRadioItem && sibling->FGroupIndex == FGroupIndex)
                sibling->FChecked = false;
}

void TMenuItem::Click() { if (OnClick) OnClick(this); }

// A popup menu takes the item into its root item; a parent of any other kind leaves it unattached.
void TMenuItem::SetParentComponent(TComponent* parent)
{
    if (auto* menu = dynamic_cast<TPopupMenu*>(parent))
        menu->Items().Add(this);
    else if (auto* item = dynamic_cast<TMenuItem*>(parent))
        item->Add(this);
}

void TMenuItem::SetProperty(const std::string& name, const TLayoutValue& value, TLayoutReader& reader)
{
    if (name == "Caption") FCaption = reader.String(value);
    else if (name == "Checked") SetChecked(value.IsTrue());
    else if (name == "RadioItem") FRadioItem = value.IsTrue();
    else if (name == "GroupIndex") FGroupIndex = reader.Integer(value);
    else if (name == "Visible") FVisible = value.IsTrue();
    else if (name == "Enabled") FEnabled = value.IsTrue();
    else if (name == "OnClick") OnClick = reader.Handler(value);
    else TComponent::SetProperty(name, value, reader);
}

// The root item is a member and dies with the menu, so it is given no owner.
TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), FItems(nullptr) {}

namespace {

// Appends the visible items to `menu`; command ids are 1 + index in `flat`.
void BuildMenu(HMENU menu, const TMenuItem& parent, std::vector<TMenuItem*>& flat)
{
    for (TMenuItem* item : parent.Items()) {
        // Skips the item's whole submenu too, and uses up no id.
        if (!item->Visible())
            continue;
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_ID;
        info.fType = MFT_STRING | (item->RadioItem() ? MFT_RADIOCHECK : 0);
        info.fState = (item->Checked() ? MFS_CHECKED : MFS_UNCHECKED) | (item->Enabled() ? 0 : MFS_DISABLED);
        // A named variable, because the text must outlive the InsertMenuItemW call that reads it.
        std::wstring caption = Widen(item->Caption());
        info.dwTypeData = caption.data();
        // Added before its submenu is built, so ids run depth first: A is 1, B is 2, B's two
        // children are 3 and 4, and the next item is 5.
        flat.push_back(item);
        info.wID = static_cast<UINT>(flat.size());
        if (!item->Items().empty()) {
            HMENU submenu = ::CreatePopupMenu();
            BuildMenu(submenu, *item, flat);
            info.fMask |= MIIM_SUBMENU;
            info.hSubMenu = submenu; // freed with its parent menu
        }
        ::InsertMenuItemW(menu, ::GetMenuItemCount(menu), TRUE, &info);
    }
}

} // namespace

void TPopupMenu::Popup(int x, int y, HWND owner)
{
    // Has to run before BuildMenu, which copies the items' state into the Windows menu.
    if (OnPopup)
        OnPopup(this);
    std::vector<TMenuItem*> flat;
    const TOwnedMenu menu(::CreatePopupMenu());
    BuildMenu(menu.Get(), FItems, flat);
    // Without the foreground, the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(owner);
    UINT command = 0;
    {
        // The scope closes before Click, so the handler runs outside it.
        const TModalScope modal(Application(), false);
        command = static_cast<UINT>(::TrackPopupMenuEx(
            menu.Get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, x, y, owner, nullptr));
    }
    ::PostMessageW(owner, WM_NULL, 0, 0);
    // 0 means that nothing was chosen, which is why ids start at 1.
    if (command > 0 && command <= flat.size())
        flat[command - 1]->Click();
}
