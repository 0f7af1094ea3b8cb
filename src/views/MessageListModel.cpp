#include "views/MessageListModel.h"

#include "views/ViewArtwork.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPalette>

#include <algorithm>

namespace mendora {

CMessageListModel::CMessageListModel(const CCatalogue& catalogue, QObject* parent)
    : QAbstractTableModel(parent), m_catalogue(catalogue)
{
    Relayout();
}

int CMessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || m_starts.empty() ? 0 : static_cast<int>(m_starts.back());
}

int CMessageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : RecoveredMessage::kColumnCount;
}

std::pair<std::size_t, std::size_t> CMessageListModel::Locate(int row) const
{
    // The last group that starts at or before the row; empty groups start where the next does.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end() - 1, static_cast<std::size_t>(row));
    const std::size_t g = static_cast<std::size_t>(after - m_starts.begin()) - 1;
    return {g, static_cast<std::size_t>(row) - m_starts[g]};
}

std::size_t CMessageListModel::ArrivalOf(int row) const
{
    const auto [g, at] = Locate(row);
    const std::vector<std::uint32_t>& arrivals = m_groups[m_shown[g]].arrivals;
    return arrivals[arrivals.size() - 1 - at]; // newest first
}

std::optional<CopyOrigin> CMessageListModel::CopyOriginAt(int row) const
{
    if (!m_copies || row < 0 || row >= rowCount())
        return std::nullopt;
    // Its place among its mailbox's rows is its arrival in that mailbox's run.
    const auto [g, at] = Locate(row);
    const std::vector<std::uint32_t>& arrivals = m_groups[m_shown[g]].arrivals;
    return m_copies->Of(m_shown[g], static_cast<std::uint32_t>(arrivals.size() - 1 - at));
}

QColor CMessageListModel::CopyColour(const QPalette& palette)
{
    const auto mix = [](const QColor& a, const QColor& b, double toB) {
        return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * toB),
                                static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * toB),
                                static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * toB));
    };
    const QColor dimmed = mix(kDeletedColour, palette.color(QPalette::Text), 0.5);
    return mix(dimmed, palette.color(QPalette::Base), 1.0 / 3.0).toRgb();
}

void CMessageListModel::SetCopies(std::shared_ptr<const CCopyMarks> copies)
{
    m_copies = std::move(copies);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::ForegroundRole, Qt::ToolTipRole, kCopyNoteRole});
}

RecoveredMessage CMessageListModel::RowAt(int row) const
{
    return m_catalogue.RowByArrival(ArrivalOf(row));
}

bool CMessageListModel::IsChecked(int row) const
{
    return row >= 0 && row < rowCount() && m_checked[ArrivalOf(row)];
}

bool CMessageListModel::IsCheckedByArrival(std::size_t k) const
{
    return k < m_checked.size() && m_checked[k];
}

CMessageListModel::Counts CMessageListModel::MailboxCounts(std::uint32_t mailbox) const
{
    return mailbox < m_groups.size() ? m_groups[mailbox].counts : Counts{};
}

CMessageListModel::Group& CMessageListModel::GroupOf(std::uint32_t mailbox)
{
    if (mailbox >= m_groups.size())
        m_groups.resize(static_cast<std::size_t>(mailbox) + 1);
    return m_groups[mailbox];
}

void CMessageListModel::Relayout()
{
    m_shown.clear();
    if (m_all) {
        for (std::uint32_t m = 0; m < m_groups.size(); ++m)
            m_shown.push_back(m);
    } else {
        for (std::uint32_t m : m_chosen)
            if (m < m_groups.size())
                m_shown.push_back(m);
    }
    m_starts.assign(1, 0);
    for (std::uint32_t m : m_shown)
        m_starts.push_back(m_starts.back() + m_groups[m].arrivals.size());
}

QVariant CMessageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int column = index.column();
    if (role == Qt::CheckStateRole && column == RecoveredMessage::kColMark)
        return m_checked[ArrivalOf(index.row())] ? Qt::Checked : Qt::Unchecked;
    if (role == kMailboxRole)
        return static_cast<uint>(RowAt(index.row()).mailbox);
    if (role == kCopyNoteRole) {
        const std::optional<CopyOrigin> origin = CopyOriginAt(index.row());
        return origin ? QVariant(m_copies->Note(*origin)) : QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::BackgroundRole &&
        role != Qt::DecorationRole && role != Qt::ToolTipRole)
        return {};

    const RecoveredMessage row = RowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(row.ColumnText(column));
    case Qt::ToolTipRole: {
        if (column == RecoveredMessage::kColOffset)
            return {};
        const QString text = QString::fromStdString(row.ColumnText(column));
        const std::optional<CopyOrigin> origin = CopyOriginAt(index.row());
        if (!origin)
            return text;
        return text.isEmpty() ? m_copies->Note(*origin) : text + QLatin1Char('\n') + m_copies->Note(*origin);
    }
    case Qt::DecorationRole:
        // Image numbers; the view maps them onto its image strip.
        return row.ColumnImage(column) >= 0 ? QVariant(row.ColumnImage(column)) : QVariant();
    case Qt::ForegroundRole:
        // The locator column is never meant to be read: white on white, in every row.
        if (column == RecoveredMessage::kColOffset)
            return QColor(255, 255, 255);
        if (CopyOriginAt(index.row()))
            return CopyColour(QGuiApplication::palette());
        if (row.ColumnText(RecoveredMessage::kColStatus).starts_with("Deleted"))
            return kDeletedColour;
        return {};
    case Qt::BackgroundRole:
        return column == RecoveredMessage::kColOffset ? QVariant(QColor(255, 255, 255)) : QVariant();
    }
    return {};
}

bool CMessageListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != RecoveredMessage::kColMark ||
        index.row() >= rowCount())
        return false;
    m_checked[ArrivalOf(index.row())] = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant CMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DecorationRole) {
        // The mark column's header shows the exclamation mark, the attachment column's the clip.
        if (section == RecoveredMessage::kColMark)
            return viewart::HeaderImage(1);
        if (section == RecoveredMessage::kColAttachment)
            return viewart::HeaderImage(0);
        return {};
    }
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case RecoveredMessage::kColFrom:
        return QStringLiteral("From");
    case RecoveredMessage::kColTo:
        return QStringLiteral("To");
    case RecoveredMessage::kColSubject:
        return QStringLiteral("Subject");
    case RecoveredMessage::kColDate:
        return QStringLiteral("Date");
    case RecoveredMessage::kColStatus:
        return QStringLiteral("Status");
    default:
        return QString();
    }
}

Qt::ItemFlags CMessageListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == RecoveredMessage::kColMark)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void CMessageListModel::ShowRowsUpTo(std::size_t count)
{
    const std::vector<CCatalogue::RowPlace> places = m_catalogue.PlacesByArrival(m_taken, count);
    if (places.empty())
        return;
    // The new rows of each mailbox, oldest first.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> added;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const std::uint32_t mailbox = places[i].mailbox;
        auto it = std::find_if(added.begin(), added.end(), [&](const auto& a) { return a.first == mailbox; });
        if (it == added.end()) {
            added.emplace_back(mailbox, std::vector<std::uint32_t>{});
            it = added.end() - 1;
        }
        it->second.push_back(static_cast<std::uint32_t>(m_taken + i));
        Counts& counts = GroupOf(mailbox).counts;
        ++(places[i].deleted ? counts.deleted : counts.existing);
    }
    m_taken += places.size();
    m_checked.resize(m_taken, 0);
    std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // A mailbox seen for the first time is shown at once when every mailbox is; it has no rows
    // in the list until its new rows go in below.
    if (m_all && m_shown.size() != m_groups.size())
        Relayout();
    // Each shown mailbox's new rows enter at the top of its rows, one mailbox after another.
    for (auto& [mailbox, arrivals] : added) {
        Group& group = m_groups[mailbox];
        const auto shownAt = std::lower_bound(m_shown.begin(), m_shown.end(), mailbox);
        const bool shown = shownAt != m_shown.end() && *shownAt == mailbox;
        if (!shown) {
            group.arrivals.insert(group.arrivals.end(), arrivals.begin(), arrivals.end());
            continue;
        }
        const std::size_t g = static_cast<std::size_t>(shownAt - m_shown.begin());
        const int first = static_cast<int>(m_starts[g]);
        beginInsertRows({}, first, first + static_cast<int>(arrivals.size()) - 1);
        group.arrivals.insert(group.arrivals.end(), arrivals.begin(), arrivals.end());
        for (std::size_t k = g + 1; k < m_starts.size(); ++k)
            m_starts[k] += arrivals.size();
        endInsertRows();
    }
    emit CountsChanged();
}

void CMessageListModel::ResetRows()
{
    beginResetModel();
    m_taken = 0;
    m_groups.clear();
    m_checked.clear();
    m_all = true;
    m_chosen.clear();
    m_copies.reset();
    Relayout();
    endResetModel();
    emit CountsChanged();
}

void CMessageListModel::ShowMailboxes(std::vector<std::uint32_t> mailboxes)
{
    std::sort(mailboxes.begin(), mailboxes.end());
    mailboxes.erase(std::unique(mailboxes.begin(), mailboxes.end()), mailboxes.end());
    beginResetModel();
    m_all = false;
    m_chosen = std::move(mailboxes);
    for (std::uint32_t m : m_chosen)
        GroupOf(m);
    Relayout();
    endResetModel();
}

void CMessageListModel::ShowAllMailboxes()
{
    beginResetModel();
    m_all = true;
    m_chosen.clear();
    Relayout();
    endResetModel();
}

// ---------------------------------------------------------------------------------------------

CCatalogueBridge::CCatalogueBridge(CMessageListModel& model, QObject* parent)
    : QObject(parent), m_model(model), m_showTimer(this)
{
    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &CCatalogueBridge::ApplyRows);
}

void CCatalogueBridge::OnRowInserted(const RecoveredMessage&)
{
    m_rowsAdded.fetch_add(1);
    if (!m_updateQueued.exchange(true))
        QMetaObject::invokeMethod(this, [this] { ScheduleRows(); }, Qt::QueuedConnection);
}

void CCatalogueBridge::ScheduleRows()
{
    const qint64 since = m_lastShown.isValid() ? m_lastShown.elapsed() : kShowEveryMs;
    if (since >= kShowEveryMs)
        ApplyRows();
    else if (!m_showTimer.isActive())
        m_showTimer.start(static_cast<int>(kShowEveryMs - since));
}

void CCatalogueBridge::ApplyRows()
{
    m_updateQueued.store(false);
    m_showTimer.stop();
    m_lastShown.start();
    // A long backlog is shown a part at a time, each in an event of its own, so that the list
    // taking in rows (and filtering and sorting them) never holds the UI thread for long.
    const std::size_t target = m_rowsAdded.load();
    const std::size_t shown = static_cast<std::size_t>(m_model.rowCount());
    if (target > shown + kRowsPerUpdate) {
        m_model.ShowRowsUpTo(shown + kRowsPerUpdate);
        if (!m_updateQueued.exchange(true))
            QMetaObject::invokeMethod(this, [this] { ApplyRows(); }, Qt::QueuedConnection);
        return;
    }
    m_model.ShowRowsUpTo(target);
}

void CCatalogueBridge::OnCounterText(std::string_view text)
{
    {
        std::lock_guard lock(m_counterLock);
        m_counterText.assign(text);
        if (m_counterQueued)
            return;
        m_counterQueued = true;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            QString t;
            {
                std::lock_guard lock(m_counterLock);
                t = QString::fromStdString(m_counterText);
                m_counterQueued = false;
            }
            emit CounterTextChanged(t);
        },
        Qt::QueuedConnection);
}

void CCatalogueBridge::OnCleared()
{
    m_rowsAdded.store(0);
    QMetaObject::invokeMethod(this, [this] { m_model.ResetRows(); }, Qt::QueuedConnection);
}

} // namespace mendora
