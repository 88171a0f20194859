/*
 * Keeps a tree of components in which each one enters its owner's list when constructed and leaves
 * it when destroyed. A control also owns a Qt widget and passes geometry and name on to it.
 */
#include "platform/controls/TComponent.h"

#include <QWidget>
#include <algorithm>

#include "platform/controls/TForm.h"

TComponent::TComponent(TComponent* AOwner) : m_owner(AOwner) {
    if (m_owner) m_owner->m_components.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (m_owner) {
        auto& siblings = m_owner->m_components;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

void TComponent::DestroyComponents() {
    // The child leaves the list and forgets its owner before it is deleted, so its destructor does
    // not touch this list. Reading the back afresh each round allows for children that delete
    // siblings.
    while (!m_components.empty()) {
        TComponent* last = m_components.back();
        m_components.pop_back();
        last->m_owner = nullptr;
        delete last;
    }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    // Only direct children are searched; of two with the same name the earlier created is found.
    for (TComponent* component : m_components)
        if (component->m_name == name) return component;
    return nullptr;
}

TControl::TControl(TComponent* AOwner, QWidget* widget) : TComponent(AOwner), m_widget(widget) {
    m_widget->show();
}

TControl::~TControl() {
    delete m_widget;
}

QWidget* TControl::ParentWidget(TComponent* owner) {
    // An owner that is not a form gives null, which makes the widget a top-level window.
    auto* form = dynamic_cast<TForm*>(owner);
    return form ? form->Handle() : nullptr;
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    m_widget->setGeometry(ALeft, ATop, AWidth, AHeight);
}

int TControl::Left() const {
    return m_widget->x();
}
int TControl::Top() const {
    return m_widget->y();
}
int TControl::Width() const {
    return m_widget->width();
}
int TControl::Height() const {
    return m_widget->height();
}

void TControl::SetName(const std::string& name) {
    TComponent::SetName(name);
    m_widget->setObjectName(QString::fromStdString(name));
}
