#pragma once

#include "ui/client_mvp/model/entities.h"
#include "ui/client_mvp/model/ui_schema.h"
#include "ui/client_mvp/presenter/settings_validation.h"

#include <QElapsedTimer>
#include <QFont>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QFormLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QThread;
class QVBoxLayout;

namespace nolvar {

class QtSchemaRenderer;
class RuntimeRefreshWorker;
class SettingsPresenter;
struct UIThemeTokens;

// The sizes of the Settings window for one screen: a scale from the screen's dots per inch and
// size, and the pixel sizes derived from it.
struct SettingsWindowMetrics {
    double ui_scale = 1.0;
    int control_height = 28;
    int form_h_spacing = 8;
    int form_v_spacing = 8;
    int row_spacing = 8;
    int section_spacing = 14;
    int margin_h = 22;
    int margin_v = 18;
    int small_button_width = 84;
    int auth_button_width = 220;
    int save_button_min_width = 170;
    int border_radius = 6;
    int combo_drop_width = 24;
    int section_title_px = 15;
    int label_width = 96;
    QSize preferred_size{530, 540};
    QSize minimum_size{500, 380};
    // The most the window takes of the screen; content that needs more scrolls.
    QSize maximum_size{560, 420};

    // `available`: the screen's available geometry; `dpi`: its logical dots per inch; `font`: the
    // window's font before any style sheet.
    static SettingsWindowMetrics compute(const QRect &available, double dpi, const QFont &font);
    // value × ui_scale, an exact half rounded to the even neighbour, at least 1.
    int scaled(double value) const;
};

// The window in which the user enters the account, the cloud address, the storage folder and the
// sync interval. Save checks the values, stores them through the presenter, then lets `on_save`
// refresh the sync runtime on a worker thread (the window keeps answering meanwhile), hands its
// result to `on_save_done` on the UI thread and hides the window. When something fails the reason
// is shown in the window, which stays open with the values as typed. Built once; closing hides it.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    // Called on the worker thread with the saved settings; what it returns goes to OnSaveDone.
    // Throwing reports a failure.
    using OnSave = std::function<SyncSettings(const SyncSettings &)>;
    // Called on the UI thread with the result of OnSave.
    using OnSaveDone = std::function<void(const SyncSettings &)>;

    // `recipe` is kept but plays no part: the window always builds from the settings schema.
    explicit SettingsWindow(SettingsPresenter &presenter, std::optional<WindowSchema> recipe = std::nullopt,
                            OnSave on_save = {}, OnSaveDone on_save_done = {}, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    const SettingsWindowMetrics &metrics() const { return metrics_; }
    // The line under the form that says why the last Save did not go through; empty otherwise.
    QString status_text() const;
    // The message beside a field after a refused Save; empty when the field was fine.
    QString problem_text(SettingsProblem::Field field) const;
    // The warning under the Host field about an address that is accepted but risky; empty when
    // there is none.
    QString address_warning_text() const;
    // True while a runtime refresh runs on its worker thread.
    bool is_refreshing() const;

public slots:
    void browse_local_folder();
    void browse_trusted_certificates();
    void save_settings();

protected:
    void showEvent(QShowEvent *event) override;
    // Enter saves and Escape closes, as in any dialog.
    void keyPressEvent(QKeyEvent *event) override;
    // Closed without saving, the window shows the saved values again the next time it opens.
    void hideEvent(QHideEvent *event) override;

private:
    void show_values(const SyncSettings &settings);
    void build_layout(QtSchemaRenderer &renderer);
    void configure_widgets(QtSchemaRenderer &renderer);
    void apply_style_sheet(const UIThemeTokens &tokens);
    void fit_stack_to_current_page();
    void fit_window_to_content();
    void load_settings();
    void install_spin_box_style();

    QLayout *section_title(const QString &title);
    QFormLayout *make_form();
    QLabel *row_label(const QString &text);
    void add_row(QFormLayout *form, const QString &text, QWidget *field);
    void add_checked_row(QFormLayout *form, const QString &text, QWidget *field, SettingsProblem::Field problem);
    QWidget *build_local_page(QtSchemaRenderer &renderer);
    QWidget *build_network_page(QtSchemaRenderer &renderer);
    QWidget *build_cloud_page(QtSchemaRenderer &renderer);
    void build_network_section(QVBoxLayout *sections);
    QWidget *field_with_button(QWidget *field, QWidget *button);
    void update_proxy_fields();
    void fit_window_to_sections();
    int sections_height_needed() const;

    SyncSettings settings_from_fields() const;
    QLabel *problem_label();
    void set_problem(SettingsProblem::Field field, const QString &text);
    bool show_problems(const QList<SettingsProblem> &problems);
    void show_status(const QString &text);
    void clear_feedback();
    void update_address_warning();

    void start_runtime_refresh(const SyncSettings &settings);
    void on_runtime_refresh_succeeded(const SyncSettings &result, double runtime_ms);
    void on_runtime_refresh_failed(const QString &message, double runtime_ms);
    void restore_save_button_state();
    void log_total_and_close();

    SettingsPresenter &presenter_;
    std::optional<WindowSchema> recipe_;
    OnSave on_save_;
    OnSaveDone on_save_done_;
    QPointer<QThread> save_thread_;
    QPointer<RuntimeRefreshWorker> save_worker_;
    QString remembered_save_text_;
    QElapsedTimer save_start_;
    SettingsWindowMetrics metrics_;
    QString accent_;
    QString border_;
    // What the store holds, as last loaded or saved: what the fields go back to on closing.
    SyncSettings saved_values_;

    // Children of this window.
    QVBoxLayout *main_layout_ = nullptr;
    // The sections scroll when the screen is too small for all of them; Save stays in view.
    QScrollArea *sections_area_ = nullptr;
    QWidget *sections_widget_ = nullptr;
    QLineEdit *username_input_ = nullptr;
    QLineEdit *password_input_ = nullptr;
    QLineEdit *api_url_input_ = nullptr;
    QComboBox *storage_selector_ = nullptr;
    QStackedWidget *storage_stack_ = nullptr;
    QLineEdit *local_path_input_ = nullptr;
    QPushButton *browse_button_ = nullptr;
    QLineEdit *network_path_input_ = nullptr;
    QLineEdit *cloud_site_input_ = nullptr;
    QLineEdit *cloud_library_input_ = nullptr;
    QPushButton *auth_button_ = nullptr;
    QSpinBox *sync_interval_input_ = nullptr;
    QSpinBox *download_limit_input_ = nullptr;
    QLabel *download_limit_hint_ = nullptr;
    QLineEdit *trusted_certificates_input_ = nullptr;
    QPushButton *trusted_certificates_browse_button_ = nullptr;
    QComboBox *proxy_selector_ = nullptr;
    QLineEdit *proxy_url_input_ = nullptr;
    QLineEdit *proxy_username_input_ = nullptr;
    QLineEdit *proxy_password_input_ = nullptr;
    QPushButton *save_button_ = nullptr;
    QLabel *status_label_ = nullptr;
    QLabel *address_warning_ = nullptr;
    QFormLayout *address_warning_form_ = nullptr;
    // Where each field's message goes; `form` is the form holding it as a row, if any.
    struct ProblemSlot {
        QLabel *label = nullptr;
        QFormLayout *form = nullptr;
    };
    QMap<SettingsProblem::Field, ProblemSlot> problem_slots_;
};

} // namespace nolvar
