// The priority bracket. The storage web-API workers also run cluster
// queries; while the appliance is a cluster node such a worker must not be
// starved or killed in the middle of one. Inside the bracket it runs with a
// raised CPU and I/O priority and shielded from the out-of-memory killer;
// afterwards its own settings come back. Every other process is left alone.
#pragma once

#include <climits>

// What the bracket sets on entry.
#define HA_BOOST_NICE (-15)
#define HA_BOOST_IOPRIO 8192 // class 1 (real time), level 0
#define HA_BOOST_OOM_SCORE_ADJ (-900)
#define HA_BOOST_OOM_ADJ (-13) // only where oom_score_adj cannot be written
// An out-of-memory setting that was not read; never written back.
#define HA_PRIORITY_UNREAD INT_MIN

// 1 when cluster mode is on and this process's first argument starts with
// one of the storage workers' names.
int HAShouldChangePriority(void);
// The process's nice value and I/O priority word, and oom_score_adj, else
// oom_adj (the other stays as it was). 1 when an out-of-memory setting was
// read, else 0 (0x0A00).
int HAGetPriority(int *pNice, int *pIoPriority, int *pOomScoreAdj, int *pOomAdj);
// Sets all of them; an I/O priority of class 0 gets class 2 (best effort).
// oom_adj is written only where oom_score_adj is unread or refused; 0x0B00
// when neither could be written.
void HASetPriority(int nice, unsigned int ioPriority, int oomScoreAdj, int oomAdj);

// The bracket around one routine's work: boosts on construction when the
// process qualifies and its settings could be read, restores on
// destruction. Brackets nest: each restores what it found.
class HAPriorityBracket {
public:
    HAPriorityBracket()
    {
        if (HAShouldChangePriority() == 1 && HAGetPriority(&nice_, &ioPriority_, &oomScoreAdj_, &oomAdj_) == 1) {
            HASetPriority(HA_BOOST_NICE, HA_BOOST_IOPRIO, HA_BOOST_OOM_SCORE_ADJ, HA_BOOST_OOM_ADJ);
            boosted_ = true;
        }
    }
    ~HAPriorityBracket()
    {
        if (boosted_) {
            HASetPriority(nice_, static_cast<unsigned int>(ioPriority_), oomScoreAdj_, oomAdj_);
        }
    }
    HAPriorityBracket(const HAPriorityBracket &) = delete;
    HAPriorityBracket &operator=(const HAPriorityBracket &) = delete;

    bool Boosted() const { return boosted_; }

private:
    int nice_ = 0;
    int ioPriority_ = 0;
    int oomScoreAdj_ = HA_PRIORITY_UNREAD;
    int oomAdj_ = HA_PRIORITY_UNREAD;
    bool boosted_ = false;
};
