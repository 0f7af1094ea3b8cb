#include "views/Htm.h"

namespace mendora {

CHtm::CHtm(QWidget* parent) : QWidget(parent), CSingleView<CHtm>(this)
{
    setObjectName(QStringLiteral("CHtm"));
}

CHtm::~CHtm() = default;

bool CHtm::IsLoading() const
{
    return false;
}

void CHtm::StopIfLoading()
{
}

void CHtm::ShowDocument(const QString& path, bool)
{
    StopIfLoading();
    m_path = path;
}

} // namespace mendora
