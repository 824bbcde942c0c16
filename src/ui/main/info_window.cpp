/*
 * Builds the fixed-size white about window from labels placed in twips and converted to pixels. It
 * holds a large title, the version line in a group box, two underlined blue address labels, a
 * picture from the compiled resources and a word-wrapped dimmed disclaimer. The version line and
 * the disclaimer are static, so they can be had without building a window.
 */
#include "ui/main/info_window.h"

#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>

#include "model/version.h"
#include "ui/common/window_style.h"
#include "ui/main/twips.h"

// Q_INIT_RESOURCE may not be used inside a namespace, hence this file-level function; it registers
// the resources behind the ":/window/" paths.
static void InitInfoResources() {
    Q_INIT_RESOURCE(window);
}

namespace kestrin {

namespace {

// Shown beside the version number in VersionLine.
constexpr const char* kReleaseDate = "20 September 2016";
constexpr const char* kHomepage = "www.example.org";
constexpr const char* kMailAddress = "kestrin@example.org";

// The object name lets each label be found by name; the place in twips is converted by ToPixels.
QLabel* PlaceLabel(QWidget* parent, const char* name, TwipsRect place, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(ToPixels(place));
    return label;
}

// Looks like a link; it is not one.
QLabel* AddressLabel(QWidget* parent, const char* name, TwipsRect place, const char* address) {
    QLabel* label = PlaceLabel(parent, name, place, QString::fromLatin1(address));
    QFont font = SansFont(8.25);
    font.setUnderline(true);
    label->setFont(font);
    SetPaletteColour(label, QPalette::WindowText, QColor(0, 0, 255));
    return label;
}

}  // namespace

InfoWindow::InfoWindow() {
    // Registered before the icon and the picture below load from the resources.
    InitInfoResources();
    setObjectName(QStringLiteral("Info"));
    // Closing destroys the window, so no pointer to it may be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Info"));
    setWindowIcon(QIcon(QStringLiteral(":/window/kestrin.png")));
    // CustomizeWindowHint drops the default buttons, leaving the title, system menu and close
    // button: no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The window's size is in pixels, while its children are placed in twips.
    setFixedSize(575, 315);
    setFont(SansFont(8.25));
    SetPaletteColour(this, QPalette::Window, Qt::white);
    setAutoFillBackground(true);

    QLabel* title = PlaceLabel(this, "Label1", {240, 120, 3855, 375},
                               QStringLiteral("KESTRIN Telemetry Decoder"));
    title->setFont(SansFont(13.5));

    auto* frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    // Children of the group box, like the version label, are placed relative to it.
    frame->setGeometry(ToPixels({120, 1440, 3495, 615}));
    QLabel* version = PlaceLabel(frame, "Label2", {120, 240, 3135, 255}, VersionLine());
    version->setAlignment(Qt::AlignCenter);

    PlaceLabel(this, "Label6", {120, 2280, 855, 255}, QStringLiteral("Homepage:"));
    AddressLabel(this, "Label4", {1080, 2280, 1815, 255}, kHomepage);
    PlaceLabel(this, "Label7", {120, 2520, 615, 255}, QStringLiteral("e-mail:"));
    AddressLabel(this, "Label5", {1080, 2520, 1815, 255}, kMailAddress);

    QLabel* picture = PlaceLabel(this, "Image1", {4080, 0, 4500, 3045}, QString());
    picture->setPixmap(QPixmap(QStringLiteral(":/window/about.png")));

    QLabel* disclaimer = PlaceLabel(this, "Label11", {120, 3120, 8415, 1455}, Disclaimer());
    disclaimer->setWordWrap(true);
    disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetPaletteColour(disclaimer, QPalette::WindowText, kDimText);
}

QString InfoWindow::VersionLine() {
    return QStringLiteral("Version %1    (%2)")
        .arg(QString::fromLatin1(kProgramVersion), QString::fromLatin1(kReleaseDate));
}

QString InfoWindow::Disclaimer() {
    return QStringLiteral(
        "THIS SOFTWARE IS PROVIDED \"AS IS\", WITHOUT ANY WARRANTY. ALL IMPLIED WARRANTIES, "
        "INCLUDING THE WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE, ARE "
        "DISCLAIMED. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY DAMAGES WHATSOEVER "
        "ARISING FROM LOSS OF USE, DATA OR PROFITS IN CONNECTION WITH THE USE OR PERFORMANCE "
        "OF THIS SOFTWARE.");
}

}  // namespace kestrin
