/*
 * Detaches the view's children and controller link as the base view goes.
 */
#include "ui/ActionComponent.h"

namespace kavo
{

ActionComponent::~ActionComponent()
{
    removeAllChildren();
    appActions = nullptr;
}

} // namespace kavo
