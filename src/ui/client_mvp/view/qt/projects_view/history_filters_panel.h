#pragma once

#include "ui/client_mvp/presenter/history_filtering.h"
#include "ui/client_mvp/presenter/history_presenter.h"
#include "ui/client_mvp/view/qt/projects_view/history_config.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QSplitter;

namespace nolvar {

class ToggleSwitch;
class UtcDateTimeEdit;

// The collapsible right-hand panel of the History window: the filter type selector with its IDE,
// vendor and time sections, the project checklist with its search, the version policy controls
// and the Apply button. It owns only local behaviour (sections, search, ticking, clearing); the
// window reads its state, works out the candidates and hands them back.
class HistoryFiltersPanel : public QWidget {
    Q_OBJECT

public:
    // The constants are HistoryWindowUiConfig's static members; the argument names the set.
    explicit HistoryFiltersPanel(const HistoryWindowUiConfig &config = HistoryWindowUiConfig(),
                                 QWidget *parent = nullptr);

    // Filter type selector and its sections.
    void set_filter_section(int index);
    QString active_filter_key() const;
    QSet<QString> selected_ides() const;
    QSet<QString> selected_vendors() const;
    QDateTime time_from_utc() const;
    history_filtering::FilterInputs filter_inputs() const;
    void rebuild_filter_options(const QStringList &ide_options, const QStringList &vendor_options);
    void clear_active_filter_selection();

    // Project checklist. Without options the history's projects stand in, their names as ids.
    void set_project_candidate_names(const QStringList &history_projects,
                                     const QList<history_filtering::ProjectOption> &project_options);
    void set_project_candidates(const GroupedHistory &history,
                                const QList<history_filtering::ProjectOption> &project_options);
    QSet<QString> selected_project_names() const;
    QStringList selected_project_ids() const;
    void set_selected_project_ids(const QStringList &ids);
    // Ticks every row (hidden ones too).
    void select_all_projects();
    // The ids every row carries, in row order.
    QStringList candidate_project_ids() const;
    bool every_project_checked() const;
    // True while the checklist lists the history's projects because no project options are known.
    bool shows_history_fallback() const { return history_fallback_; }
    void filter_project_list_by_text(const QString &text);
    void select_visible_projects();
    void clear_visible_projects();
    void update_selected_projects_summary();
    // Shown instead of the count while the checklist cannot show the saved selection.
    void set_summary_note(const QString &note, const QString &tool_tip);
    QString selected_projects_summary() const;
    // True when the checklist has rows and none is ticked; Apply then stays disabled.
    bool nothing_ticked() const;

    void set_open(bool visible, QSplitter *splitter);
    // The controls that take the focus, top to bottom, ending with Apply.
    QList<QWidget *> focus_order() const;

    static QString entry_ide(const HistoryEntry &entry) { return history_filtering::entry_ide(entry); }
    static QString entry_vendor(const HistoryEntry &entry) { return history_filtering::entry_vendor(entry); }

    // Version policy controls.
    void set_last_n_controls(bool enabled);
    void set_update_after_time_widget(bool enabled);
    bool limits_versions() const;
    int version_policy_index() const;
    void set_version_policy_index(int index);
    int last_n_value() const;
    void set_last_n_value(int value);
    bool delete_older_enabled() const;
    void set_delete_older_checked(bool checked);
    QDateTime versions_updated_after_utc() const;
    void set_versions_updated_after_utc(const QDateTime &utc);

protected:
    // Enter presses Apply, as in any dialog, from every control that does not use it itself.
    void keyPressEvent(QKeyEvent *event) override;

signals:
    void filter_changed();
    void apply_requested();

private:
    void build_widgets();
    void lay_out();
    void connect_widgets();
    void update_clear_button_state();
    void on_version_policy_index_changed(int index);
    QListWidget *make_checklist(const QString &object_name);

    int candidate_total_ = 0;
    bool history_fallback_ = true;
    QString summary_note_;

    QLabel *filter_type_label_ = nullptr;
    QPushButton *clear_active_filter_button_ = nullptr;
    QComboBox *filter_type_combo_ = nullptr;
    QLabel *ide_filter_label_ = nullptr;
    QListWidget *ide_filter_list_ = nullptr;
    QLabel *vendor_filter_label_ = nullptr;
    QListWidget *vendor_filter_list_ = nullptr;
    QLabel *time_range_label_ = nullptr;
    QLabel *time_from_label_ = nullptr;
    UtcDateTimeEdit *time_from_input_ = nullptr;
    QLabel *search_label_ = nullptr;
    QLineEdit *project_search_input_ = nullptr;
    QLabel *filter_projects_label_ = nullptr;
    QListWidget *filter_project_list_ = nullptr;
    QLabel *selection_summary_label_ = nullptr;
    QPushButton *select_visible_button_ = nullptr;
    QPushButton *clear_visible_button_ = nullptr;

    QLabel *version_policy_label_ = nullptr;
    QComboBox *version_policy_combo_ = nullptr;
    QSpinBox *last_n_spin_ = nullptr;
    QWidget *delete_toggle_row_ = nullptr;
    QLabel *delete_older_versions_label_ = nullptr;
    ToggleSwitch *delete_older_versions_toggle_ = nullptr;
    QLabel *version_after_time_label_ = nullptr;
    UtcDateTimeEdit *versions_after_time_calender_ = nullptr;

    QPushButton *apply_filter_button_ = nullptr;
};

} // namespace nolvar
