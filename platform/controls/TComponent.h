#pragma once

#include <string>
#include <vector>

#include "platform/eventloop/TObject.h"

class QWidget;

// Owns the components created with it as owner and destroys them in reverse creation order.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return m_owner; }
    const std::vector<TComponent*>& Components() const { return m_components; }
    TComponent* FindComponent(const std::string& name) const;
    const std::string& Name() const { return m_name; }
    virtual void SetName(const std::string& name) { m_name = name; }

protected:
    void DestroyComponents();

private:
    std::string m_name;
    TComponent* m_owner = nullptr;
    std::vector<TComponent*> m_components;
};

// A component with a widget of its own, placed in client pixels of its owner's window.
class TControl : public TComponent {
public:
    ~TControl() override;

    QWidget* Handle() const { return m_widget; }
    void SetName(const std::string& name) override;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;

protected:
    // The widget is created by the subclass and parented to the owner's window.
    TControl(TComponent* AOwner, QWidget* widget);
    static QWidget* ParentWidget(TComponent* owner);

private:
    QWidget* m_widget = nullptr;
};
