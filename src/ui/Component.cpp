/*
 * Holds the tree of owners and the components they own, with lookup by name among direct children
 * and the fallbacks for layout properties that no class has taken. Lookup does not descend into
 * grandchildren, whereas Application climbs the owner chain from the component itself.
 */
#include "Component.h"
#include "Forms.h"

#include <stdexcept>

TComponent::~TComponent() { DestroyComponents(); }

void TComponent::DestroyComponents()
{
    // The component is still in the list during BeforeDestruction, so it can be found by name
    // there.
    while (!FComponents.empty()) {
        FComponents.back()->BeforeDestruction();
        FComponents.pop_back();
    }
}

TComponent* TComponent::FindComponent(std::string_view name) const
{
    for (const auto& component : FComponents)
        if (component->Name() == name)
            return component.get();
    return nullptr;
}

void TComponent::MissingComponent(std::string_view name) const
{
    throw std::runtime_error(FName + " has no component " + std::string(name) + " of that kind");
}

TApplication* TComponent::Application()
{
    for (TComponent* c = this; c; c = c->Owner())
        if (auto* app = dynamic_cast<TApplication*>(c))
            return app;
    return nullptr;
}

void TComponent::SetParentComponent(TComponent*) {}

void TComponent::SetProperty(const std::string& name, const TLayoutValue&, TLayoutReader&) { UnknownProperty(name); }

void TComponent::UnknownProperty(const std::string& name) const
{
    throw std::runtime_error(FName + " has no property " + name);
}
