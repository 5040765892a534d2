#include "ui/DesktopOpen.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

namespace {

// xdg-open says at once when it has no way to open an address; one that
// keeps the address's program in its foreground has opened it if it is
// still running after this long.
constexpr int kOpenerAnswerMs = 3000;

struct OpenerOutcome {
  bool ended = false;
  bool opened = false;
  // Set once the opener was taken for a success while it still ran.
  bool answered = false;
  QPointer<QObject> context;
  std::function<void()> lateFailure;
};

}  // namespace

bool OpenWithDesktop(const QUrl& url, QObject* context, std::function<void()> lateFailure) {
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) return QDesktopServices::openUrl(url);
  // Owned by the application, so that an opener still running is reaped
  // when it ends; the program it started outlives it.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram(opener);
  process->setArguments({QString::fromUtf8(url.toEncoded())});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  auto outcome = std::make_shared<OpenerOutcome>();
  outcome->context = context;
  outcome->lateFailure = std::move(lateFailure);
  QObject::connect(process, &QProcess::finished, process, [process, outcome](int code, QProcess::ExitStatus status) {
    outcome->ended = true;
    outcome->opened = status == QProcess::NormalExit && code == 0;
    process->deleteLater();
    if (outcome->answered && !outcome->opened && outcome->context && outcome->lateFailure) outcome->lateFailure();
  });
  process->start();
  if (!process->waitForStarted()) {
    process->deleteLater();
    return false;
  }
  if (!outcome->ended) {
    QEventLoop wait;
    QObject::connect(process, &QProcess::finished, &wait, &QEventLoop::quit);
    QTimer::singleShot(kOpenerAnswerMs, &wait, &QEventLoop::quit);
    // Only what keeps the windows drawn: no click may start another opening.
    wait.exec(QEventLoop::ExcludeUserInputEvents);
  }
  if (outcome->ended) return outcome->opened;
  outcome->answered = true;
  return true;
}
