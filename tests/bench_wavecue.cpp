/*
 * Qt Test program whose main runs BenchWaveCue's private slots as tests.
 */
#include "wavecue.h"
#include <QTest>
class BenchWaveCue : public QObject { Q_OBJECT private slots: void startCue() {} };
QTEST_MAIN(BenchWaveCue)
#include "bench_wavecue.moc"
