/*
 * Shows the application's message boxes with QMessageBox, driven by system message-box flags and
 * result identifiers. AppMessageBox is the hub, reached from the Show* entry points through
 * entryBox. When TaskDialogAvailable it builds a task-dialog button set and calls ShowTaskDialog,
 * which adds instruction, content, footer, details, a verification check box and clickable links.
 * Otherwise it folds everything into one text for SystemMessageBox. Both paths end in runBox,
 * which tags each button with its identifier and returns the identifier of the button pressed.
 */
#include "ui/AppMsgDialogs.h"

#include "ui/ModalSeams.h"

#include "common/SystemInfo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QUrl>

using namespace msgbox;

namespace {

// When set, this answer replaces the comctl32 version check in TaskDialogAvailable.
std::optional<bool> g_taskDialogOverride;

TBoxLinkHandler &internalLinkHandler()
{
    // Empty until SetInternalLinkHandler installs one, and TaskDialogLinkClicked skips it while
    // empty.
    static TBoxLinkHandler handler;
    return handler;
}

TBoxLinkHandler &externalLinkOpener()
{
    // Opens the target through the desktop's URL handling; SetExternalLinkOpener can replace or
    // clear it.
    static TBoxLinkHandler handler = [](const QString &p_strTarget) {
        QDesktopServices::openUrl(QUrl(p_strTarget));
    };
    return handler;
}

TTaskDialogButton btn(int p_nId, const QString &p_strText)
{
    return {p_nId, p_strText};
}

// Qt labels break lines only at LF; the texts of this layer use CR LF and,
// in the plain message-box form, a lone CR.
QString displayText(QString p_str)
{
    // CR LF must be replaced first; doing lone CRs first would turn "a\r\nb" into "a\n\nb" and add
    // a blank line.
    p_str.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    p_str.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return p_str;
}

// Box texts are plain text. The one markup a task dialog honours, links
// written as <a href="target">text</a>, becomes a real link; everything
// else is escaped, so a message can never inject markup.
QString linkTextToHtml(const QString &p_str, bool *p_pHasLinks)
{
    // Only this exact shape of anchor, with a double-quoted href and no other attributes, counts
    // as a link. The lazy text group keeps two links on one line apart. Any other tag fails to
    // match and is escaped as text.
    static const QRegularExpression anchor(QStringLiteral("<a\\s+href=\"([^\"]*)\">(.*?)</a>"),
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::DotMatchesEverythingOption);
    QString html;
    qsizetype pos = 0;
    *p_pHasLinks = false;
    auto plain = [](const QString &p_part) {
        return displayText(p_part).toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
    };
    for (auto it = anchor.globalMatch(p_str); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The plain text before each match is escaped, and its line breaks become <br>.
        html += plain(p_str.mid(pos, m.capturedStart() - pos));
        // The target is escaped for the attribute value, and the link text goes through the same
        // plain conversion.
        html += QStringLiteral("<a href=\"%1\">%2</a>")
                    .arg(m.captured(1).toHtmlEscaped(), plain(m.captured(2)));
        pos = m.capturedEnd();
        *p_pHasLinks = true;
    }
    // Whatever follows the last link, or the whole text when nothing matched.
    html += plain(p_str.mid(pos));
    return html;
}

// A label is touched only when its text has links; otherwise it keeps the plain text already set.
// Labels are found by the object names QMessageBox gives them.
void setBoxLabel(QMessageBox &p_box, const char *p_labelName, const QString &p_strText)
{
    bool hasLinks = false;
    const QString html = linkTextToHtml(p_strText, &hasLinks);
    if (!hasLinks)
        return;
    if (auto *label = p_box.findChild<QLabel *>(QLatin1String(p_labelName))) {
        label->setTextFormat(Qt::RichText);
        label->setText(html);
        // Automatic opening is off, so every click passes through TaskDialogLinkClicked and its
        // target checks.
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        QObject::connect(label, &QLabel::linkActivated, label, &TaskDialogLinkClicked);
    }
}

// Boxes without an owner get the application's default owner widget.
QWidget *boxOwner(QWidget *p_owner) { return p_owner ? p_owner : ui::DefaultBoxOwner(); }

// An empty title falls back to the application title, and to "Error" when that is empty too.
QString boxTitle(const QString &p_strTitle)
{
    if (!p_strTitle.isEmpty())
        return p_strTitle;
    const QString app = ui::ApplicationTitle();
    return app.isEmpty() ? QStringLiteral("Error") : app;
}

QAbstractButton *addBoxButton(QMessageBox &p_box, const TTaskDialogButton &p_button)
{
    // ActionRole for all of them keeps the set's own order on every desktop.
    QPushButton *b = p_box.addButton(displayText(p_button.strButtonText).trimmed(),
                                     QMessageBox::ActionRole);
    // runBox reads the clicked button's identifier back from this property.
    b->setProperty(kBoxButtonIdProperty, p_button.nButtonID);
    return b;
}

// Adds the buttons in order and marks the default button. p_nElevated, when nonzero, names the
// button that gets the shield icon. Returns the pressed button's identifier, or IDCANCEL when the
// box closed without one or the clicked button carries no identifier.
int runBox(QMessageBox &p_box, const TTaskDialogButtons &p_buttons, int p_nDefault,
           int p_nElevated = 0)
{
    QAbstractButton *cancel = nullptr;
    for (const TTaskDialogButton &b : p_buttons) {
        QAbstractButton *button = addBoxButton(p_box, b);
        if (b.nButtonID == p_nDefault)
            p_box.setDefaultButton(qobject_cast<QPushButton *>(button));
        if (b.nButtonID == IDCANCEL)
            cancel = button;
        if (p_nElevated != 0 && b.nButtonID == p_nElevated)
            button->setIcon(p_box.style()->standardIcon(QStyle::SP_VistaShield));
    }
    // An unknown flag type yields an empty set, and this fallback OK becomes the only button, with
    // no default marked.
    if (p_buttons.isEmpty()) {
        // A box needs a way out; it answers OK like the system's.
        addBoxButton(p_box, btn(IDOK, QStringLiteral("OK")));
    }
    const QList<QAbstractButton *> all = p_box.buttons();
    // Escape picks the Cancel button if there is one. With a single button, Escape presses it;
    // with several and no Cancel, Escape is left as QMessageBox sets it.
    if (cancel)
        p_box.setEscapeButton(cancel);
    else if (all.size() == 1)
        p_box.setEscapeButton(all.first());
    ui::ExecModal(p_box);
    QAbstractButton *clicked = p_box.clickedButton();
    if (!clicked || !clicked->property(kBoxButtonIdProperty).isValid())
        return IDCANCEL;
    return clicked->property(kBoxButtonIdProperty).toInt();
}

// Information is both the explicit case and the fallback, so an unlisted value still shows an
// icon.
QMessageBox::Icon qtIcon(TTaskDialogIcon p_icon)
{
    switch (p_icon) {
    case TTaskDialogIcon::Warning: return QMessageBox::Warning;
    case TTaskDialogIcon::Error: return QMessageBox::Critical;
    case TTaskDialogIcon::Question: return QMessageBox::Question;
    case TTaskDialogIcon::Information: break;
    }
    return QMessageBox::Information;
}

int pickDefault(uint32_t p_nFlags, std::initializer_list<int> p_byBits)
{
    // The default-button bits shifted down give an index: 0x100 selects entry 1, 0x200 entry 2. An
    // index past the list falls back to entry 0.
    const auto index = static_cast<size_t>((p_nFlags & MB_DEFMASK) >> 8);
    return index < p_byBits.size() ? *(p_byBits.begin() + index) : *p_byBits.begin();
}

} // namespace

// Builds the task-dialog form's buttons and their default. An unknown type gives an empty set and
// a default of 0, and runBox then adds OK.
TTaskDialogButtons TaskDialogButtonSet(uint32_t p_nFlags, int *p_pDefault)
{
    const QString ok = QStringLiteral("\tOK");
    const QString cancel = QStringLiteral("Cancel");
    TTaskDialogButtons set;
    int def = 0;
    switch (p_nFlags & MB_TYPEMASK) {
    case MB_OK:
        set = {btn(IDOK, ok)};
        def = IDOK;
        break;
    case MB_OKCANCEL:
        set = {btn(IDOK, ok), btn(IDCANCEL, cancel)};
        def = pickDefault(p_nFlags, {IDOK, IDCANCEL, IDOK, IDOK});
        break;
    case MB_ABORTRETRYIGNORE:
        set = {btn(IDABORT, QStringLiteral("Abort")), btn(IDRETRY, QStringLiteral("Retry")),
               btn(IDIGNORE, QStringLiteral("Ignore"))};
        def = pickDefault(p_nFlags, {IDABORT, IDRETRY, IDIGNORE, IDABORT});
        break;
    case MB_YESNOCANCEL:
        set = {btn(IDYES, QStringLiteral("Yes")), btn(IDNO, QStringLiteral("No")),
               btn(IDCANCEL, cancel)};
        def = pickDefault(p_nFlags, {IDYES, IDNO, IDCANCEL, IDYES});
        break;
    case MB_YESNO:
        set = {btn(IDYES, QStringLiteral("Yes")), btn(IDNO, QStringLiteral("No"))};
        def = pickDefault(p_nFlags, {IDYES, IDNO, IDYES, IDYES});
        break;
    case MB_RETRYCANCEL:
        set = {btn(IDRETRY, QStringLiteral("Retry")), btn(IDCANCEL, cancel)};
        def = pickDefault(p_nFlags, {IDRETRY, IDCANCEL, IDRETRY, IDRETRY});
        break;
    case MB_CANCELTRYCONTINUE:
        set = {btn(IDTRYAGAIN, QStringLiteral("Try Again")), btn(IDCONTINUE, QStringLiteral("Continue")),
               btn(IDOK, QStringLiteral("OK")), btn(IDCANCEL, cancel)};
        // Here the default entries do not follow button order: index 0 picks Cancel, 1 Try Again,
        // 2 Continue and 3 OK.
        def = pickDefault(p_nFlags, {IDCANCEL, IDTRYAGAIN, IDCONTINUE, IDOK});
        break;
    default:
        break;
    }
    if (p_pDefault)
        *p_pDefault = def;
    return set;
}

// Builds the plain box's buttons, where an unknown type still gets OK. The default is always a
// member of the set.
TTaskDialogButtons MessageBoxButtonSet(uint32_t p_nFlags, int *p_pDefault)
{
    TTaskDialogButtons set;
    switch (p_nFlags & MB_TYPEMASK) {
    case MB_OK: set = {btn(IDOK, QStringLiteral("OK"))}; break;
    case MB_OKCANCEL: set = {btn(IDOK, QStringLiteral("OK")), btn(IDCANCEL, QStringLiteral("Cancel"))}; break;
    case MB_ABORTRETRYIGNORE:
        set = {btn(IDABORT, QStringLiteral("Abort")), btn(IDRETRY, QStringLiteral("Retry")),
               btn(IDIGNORE, QStringLiteral("Ignore"))};
        break;
    case MB_YESNOCANCEL:
        set = {btn(IDYES, QStringLiteral("Yes")), btn(IDNO, QStringLiteral("No")),
               btn(IDCANCEL, QStringLiteral("Cancel"))};
        break;
    case MB_YESNO: set = {btn(IDYES, QStringLiteral("Yes")), btn(IDNO, QStringLiteral("No"))}; break;
    case MB_RETRYCANCEL:
        set = {btn(IDRETRY, QStringLiteral("Retry")), btn(IDCANCEL, QStringLiteral("Cancel"))};
        break;
    case MB_CANCELTRYCONTINUE:
        set = {btn(IDCANCEL, QStringLiteral("Cancel")), btn(IDTRYAGAIN, QStringLiteral("Try Again")),
               btn(IDCONTINUE, QStringLiteral("Continue"))};
        break;
    default: set = {btn(IDOK, QStringLiteral("OK"))}; break;
    }
    // The system box falls back to its first button for a default beyond the set.
    const auto index = static_cast<qsizetype>((p_nFlags & MB_DEFMASK) >> 8);
    if (p_pDefault)
        *p_pDefault = set.at(index < set.size() ? index : 0).nButtonID;
    return set;
}

// Anything unlisted, 0 included, shows as information.
TTaskDialogIcon TaskDialogIconFor(uint32_t p_nIcon)
{
    switch (p_nIcon) {
    case MB_ICONWARNING: return TTaskDialogIcon::Warning;
    case MB_ICONERROR: return TTaskDialogIcon::Error;
    case MB_ICONQUESTION: return TTaskDialogIcon::Question;
    default: return TTaskDialogIcon::Information;
    }
}

uint32_t CombineBoxFlags(uint32_t p_nFlags, uint32_t p_nIcon)
{
    // Keeps the type and default-button bits of the flags, and takes the icon bits from p_nIcon
    // alone. Example: flags 0x114 with icon 0x30 give 0x104 | 0x30 = 0x134.
    return (p_nFlags & 0xF0F) | (p_nIcon & 0xF0);
}

// Joins the values with no separator. Booleans are written -1 or 0, and floating values use up to
// 15 significant digits in the current locale with no grouping. Objects appear as their class
// name, while null objects, void pointers and unknown types add nothing.
QString VarRecArrayToString(const QVariantList &p_values)
{
    QString result;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    for (const QVariant &v : p_values) {
        switch (v.typeId()) {
        case QMetaType::Bool: result += v.toBool() ? QStringLiteral("-1") : QStringLiteral("0"); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::QChar:
        case QMetaType::QString: result += v.toString(); break;
        case QMetaType::Double:
        case QMetaType::Float: result += locale.toString(v.toDouble(), 'g', 15); break;
        case QMetaType::QObjectStar:
            if (const QObject *o = v.value<QObject *>())
                result += QString::fromLatin1(o->metaObject()->className());
            break;
        case QMetaType::VoidStar:
        case QMetaType::UnknownType: break;
        default:
            if (v.metaType().flags() & QMetaType::PointerToQObject) {
                if (const QObject *o = v.value<QObject *>())
                    result += QString::fromLatin1(o->metaObject()->className());
            } else if (v.typeId() == qMetaTypeId<const QMetaObject *>()) {
                if (const QMetaObject *mo = v.value<const QMetaObject *>())
                    result += QString::fromLatin1(mo->className());
            } else {
                result += v.toString();
            }
            break;
        }
    }
    return result;
}

void SetTaskDialogAvailable(std::optional<bool> p_available)
{
    // std::nullopt hands the decision back to the version check.
    g_taskDialogOverride = p_available;
}

bool TaskDialogAvailable()
{
    if (g_taskDialogOverride)
        return *g_taskDialogOverride;
    // The task-dialog form is used when comctl32 is at least 6.1.
    return IsDllVersionAtLeast(QStringLiteral("comctl32.dll"), 6, 1, 0);
}

// Content and footer share the informative text, separated by a blank line, since QMessageBox has
// no footer area. The verification flag is read for the initial check state and written back only
// when a check box was shown.
int ShowTaskDialog(const QString &p_strTitle, const QString &p_strContent,
                   const QString &p_strInstruction, bool *p_pVerificationFlag,
                   const QString &p_strVerificationText, const QString &p_strExpandedInfo,
                   const QString &p_strFooter, int p_nDefaultButton, QWidget *p_owner,
                   int p_nCallbackData, const TTaskDialogButtons &p_buttons, uint32_t p_nCommonButtons,
                   TTaskDialogIcon p_icon)
{
    // Only custom buttons are used by this layer; common buttons have no
    // caller and no QMessageBox counterpart with the same identifiers.
    Q_UNUSED(p_nCommonButtons);
    QMessageBox box(p_owner);
    box.setWindowTitle(boxTitle(p_strTitle));
    box.setIcon(qtIcon(p_icon));
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(p_strInstruction));
    QString informative = p_strContent;
    if (!p_strFooter.isEmpty())
        informative += (informative.isEmpty() ? QString() : QStringLiteral("\n\n")) + p_strFooter;
    box.setInformativeText(displayText(informative));
    if (!p_strExpandedInfo.isEmpty())
        box.setDetailedText(displayText(p_strExpandedInfo));
    QCheckBox *verification = nullptr;
    if (!p_strVerificationText.isEmpty()) {
        verification = new QCheckBox(p_strVerificationText, &box);
        verification->setChecked(p_pVerificationFlag && *p_pVerificationFlag);
        box.setCheckBox(verification);
    }
    // The main instruction stands out above the content, as in a task dialog.
    if (!informative.isEmpty()) {
        if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            QFont font = label->font();
            font.setPointSizeF(font.pointSizeF() * 1.25);
            label->setFont(font);
        }
    }
    // The raw texts are passed here because linkTextToHtml does its own line-break conversion.
    setBoxLabel(box, "qt_msgbox_label", p_strInstruction);
    setBoxLabel(box, "qt_msgbox_informativelabel", informative);

    // The elevation shield goes on the button named by the callback data.
    const int elevated = (p_nCallbackData & 0xF) != 0 ? p_nCallbackData : 0;
    const int result = runBox(box, p_buttons, p_nDefaultButton, elevated);
    if (p_pVerificationFlag && verification)
        *p_pVerificationFlag = verification->isChecked();
    return result;
}

int AppMessageBox(const QString &p_strMsg, const QString &p_strInstruction, const QString &p_strTitle,
                  uint32_t p_nFlags, uint32_t p_nIcon, bool p_bHelp, QWidget *p_owner,
                  const QStringList &p_captions, const QString &p_strFooter, int p_nElevationButton,
                  const QString &p_strVerificationText, bool *p_pVerificationFlag)
{
    QString instruction;
    QString content;
    // With an instruction, the message becomes the content beneath it. Without one, the message
    // itself becomes the instruction and there is no content.
    if (!p_strInstruction.isEmpty()) {
        instruction = p_strInstruction;
        content = p_strMsg;
    } else {
        instruction = p_strMsg;
    }
    QWidget *owner = boxOwner(p_owner);

    if (TaskDialogAvailable()) {
        int def = 0;
        TTaskDialogButtons buttons = TaskDialogButtonSet(p_nFlags, &def);
        // Captions replace the standard texts only when there is exactly one caption per button;
        // any other count keeps the standard ones.
        if (p_captions.size() == buttons.size()) {
            for (qsizetype i = 0; i < buttons.size(); ++i)
                buttons[i].strButtonText = p_captions.at(i);
        }
        // This form never has expanded information or common buttons.
        return ShowTaskDialog(p_strTitle, content, instruction, p_pVerificationFlag,
                              p_strVerificationText, QString(), p_strFooter, def, owner,
                              p_nElevationButton, buttons, 0, TaskDialogIconFor(p_nIcon));
    }

    // The plain system box: one text, the standard captions, no footer area.
    // Its help button would only post a help message that nothing here
    // answers, so the help flag adds nothing to this form.
    Q_UNUSED(p_bHelp);
    // The lone CRs joining the parts become line breaks through displayText. This form shows no
    // verification box and leaves its flag untouched.
    QString text = instruction;
    if (!content.isEmpty())
        text += QLatin1Char('\r') + content;
    if (!p_strFooter.isEmpty())
        text += QLatin1Char('\r') + p_strFooter;
    // Boxes from AppMessageBox always stay on top in this form.
    return SystemMessageBox(owner, text, p_strTitle, CombineBoxFlags(p_nFlags, p_nIcon) | MB_TOPMOST);
}

int SystemMessageBox(QWidget *p_owner, const QString &p_strText, const QString &p_strCaption, uint32_t p_nStyle)
{
    QMessageBox box(p_owner);
    box.setWindowTitle(boxTitle(p_strCaption));
    // The system box shows an icon only when the style names one.
    if ((p_nStyle & MB_ICONMASK) != 0)
        box.setIcon(qtIcon(TaskDialogIconFor(p_nStyle & MB_ICONMASK)));
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(p_strText));
    // Keeps the text as given, CRs included, beside the converted display text.
    box.setProperty(kBoxTextProperty, p_strText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, (p_nStyle & MB_TOPMOST) != 0);
    int def = 0;
    // Button set and default come from the style's type and default bits.
    const TTaskDialogButtons buttons = MessageBoxButtonSet(p_nStyle, &def);
    return runBox(box, buttons, def);
}

void TaskDialogLinkClicked(const QString &p_strTarget)
{
    // Targets starting with "##" go only to the internal handler, never to the opener, even when
    // no handler is set.
    if (p_strTarget.startsWith(QLatin1String("##"))) {
        if (internalLinkHandler())
            internalLinkHandler()(p_strTarget);
        return;
    }
    // Every other target is opened only when it passes IsSafeBoxLink and an opener is set.
    if (IsSafeBoxLink(p_strTarget) && externalLinkOpener())
        externalLinkOpener()(p_strTarget);
}

bool IsSafeBoxLink(const QString &p_strTarget)
{
    // Strict parsing rejects targets that the tolerant parser would repair. Surrounding blanks are
    // trimmed first.
    const QUrl url(p_strTarget.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mailto link needs a path, that is, an address part; http and https need a host. Every
    // other scheme is refused.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

TBoxLinkHandler SetInternalLinkHandler(TBoxLinkHandler p_handler)
{
    // The old handler is moved out and returned, so a caller can put it back later.
    TBoxLinkHandler previous = std::move(internalLinkHandler());
    internalLinkHandler() = std::move(p_handler);
    return previous;
}

TBoxLinkHandler SetExternalLinkOpener(TBoxLinkHandler p_handler)
{
    TBoxLinkHandler previous = std::move(externalLinkOpener());
    externalLinkOpener() = std::move(p_handler);
    return previous;
}

namespace {

int entryBox(const QString &p_strInstruction, const QString &p_strMsg, const QStringList &p_captions,
             uint32_t p_nFlags, QWidget *p_owner, bool p_bHelp, int p_nElevationButton,
             const QString &p_strFooter, uint32_t p_nIcon)
{
    // Entry boxes use the default title and no verification check box.
    return AppMessageBox(p_strMsg, p_strInstruction, QString(), p_nFlags, p_nIcon, p_bHelp, p_owner,
                         p_captions, p_strFooter, p_nElevationButton, QString(), nullptr);
}

} // namespace

int ShowInfoBox(const QString &p_strInstruction, const QString &p_strMsg, const QStringList &p_captions,
                uint32_t p_nFlags, QWidget *p_owner, bool p_bHelp, int p_nElevationButton,
                const QString &p_strFooter)
{
    return entryBox(p_strInstruction, p_strMsg, p_captions, p_nFlags, p_owner, p_bHelp,
                    p_nElevationButton, p_strFooter, MB_ICONINFORMATION);
}

int ShowWarningBox(const QString &p_strInstruction, const QString &p_strMsg,
                   const QStringList &p_captions, uint32_t p_nFlags, QWidget *p_owner, bool p_bHelp,
                   int p_nElevationButton, const QString &p_strFooter)
{
    return entryBox(p_strInstruction, p_strMsg, p_captions, p_nFlags, p_owner, p_bHelp,
                    p_nElevationButton, p_strFooter, MB_ICONWARNING);
}

int ShowErrorBox(const QString &p_strInstruction, const QString &p_strMsg, const QStringList &p_captions,
                 uint32_t p_nFlags, QWidget *p_owner, bool p_bHelp, int p_nElevationButton,
                 const QString &p_strFooter)
{
    return entryBox(p_strInstruction, p_strMsg, p_captions, p_nFlags, p_owner, p_bHelp,
                    p_nElevationButton, p_strFooter, MB_ICONERROR);
}

int ShowQuestionBox(const QString &p_strInstruction, const QString &p_strMsg,
                    const QStringList &p_captions, uint32_t p_nFlags, QWidget *p_owner, bool p_bHelp,
                    int p_nElevationButton, const QString &p_strFooter)
{
    return entryBox(p_strInstruction, p_strMsg, p_captions, p_nFlags, p_owner, p_bHelp,
                    p_nElevationButton, p_strFooter, MB_ICONQUESTION);
}

int ShowQuestionFmt(const QVariantList &p_values, uint32_t p_nFlags, int p_nElevationButton,
                    const QString &p_strFooter)
{
    // These format and instruction forms always use the default owner and no help flag.
    return entryBox(QString(), VarRecArrayToString(p_values), {}, p_nFlags, nullptr, false,
                    p_nElevationButton, p_strFooter, MB_ICONQUESTION);
}

int ShowWarningFmt(const QString &p_strInstruction, const QVariantList &p_values, uint32_t p_nFlags,
                   int p_nElevationButton, const QString &p_strFooter)
{
    return entryBox(p_strInstruction, VarRecArrayToString(p_values), {}, p_nFlags, nullptr, false,
                    p_nElevationButton, p_strFooter, MB_ICONWARNING);
}

int ShowErrorInstruction(const QString &p_strInstruction, const QString &p_strMsg, uint32_t p_nFlags,
                         int p_nElevationButton, const QString &p_strFooter)
{
    return entryBox(p_strInstruction, p_strMsg, {}, p_nFlags, nullptr, false, p_nElevationButton,
                    p_strFooter, MB_ICONERROR);
}

int ShowInfoText(const QString &p_strMsg, uint32_t p_nFlags, QWidget *p_owner, bool p_bHelp,
                 int p_nElevationButton, const QString &p_strUnused, const QString &p_strFooter)
{
    // This parameter plays no part in the box that is shown.
    Q_UNUSED(p_strUnused);
    return entryBox(QString(), p_strMsg, {}, p_nFlags, p_owner, p_bHelp, p_nElevationButton,
                    p_strFooter, MB_ICONINFORMATION);
}

int ShowErrorText(const QString &p_strMsg, uint32_t p_nFlags, QWidget *p_owner, bool p_bHelp,
                  int p_nElevationButton, const QString &p_strUnused, const QString &p_strFooter)
{
    Q_UNUSED(p_strUnused);
    return entryBox(QString(), p_strMsg, {}, p_nFlags, p_owner, p_bHelp, p_nElevationButton,
                    p_strFooter, MB_ICONERROR);
}
