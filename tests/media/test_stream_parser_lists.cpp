// The record lists of the stream parsers: CPtrVect's operations and ownership, CFrameStack's
// order, and CFrameList's free and data queues.
#include <gtest/gtest.h>

#include <vector>

#include "media/stream_parser.h"

namespace {

std::vector<void*> gFreed;
void recordFree(void* p) { gFreed.push_back(p); }

int kSlots[4];  // distinct addresses to store, in rising order
void* const A = &kSlots[0];
void* const B = &kSlots[1];
void* const C = &kSlots[2];
void* const D = &kSlots[3];

std::vector<void*> contents(const CPtrVect& v) {
  std::vector<void*> out;
  for (int i = 0; i < v.GetSize(); ++i) out.push_back(v.GetElementAt(i));
  return out;
}

TEST(CPtrVect, PositionsAndBadIndices) {
  CPtrVect v;
  EXPECT_EQ(v.InsertElementAt(1, A), 0);  // an empty list takes an insert only at 0
  EXPECT_EQ(v.InsertElementAt(0, B), 1);
  EXPECT_EQ(v.Append(C), 1);
  EXPECT_EQ(v.AppendFirst(A), 1);
  EXPECT_EQ(v.InsertElementAt(2, D), 1);  // before element 2
  EXPECT_EQ(contents(v), (std::vector<void*>{A, B, D, C}));
  EXPECT_EQ(v.InsertElementAt(4, D), 0);
  EXPECT_EQ(v.InsertElementAt(-1, D), 0);
  EXPECT_EQ(v.GetElementAt(4), nullptr);
  EXPECT_EQ(v.GetElementAt(-1), nullptr);
  EXPECT_EQ(v.SetElementAt(4, A), 0);
  EXPECT_EQ(v.RemoveElementAt(7), nullptr);

  EXPECT_EQ(v.FindIndex(D), 2);
  EXPECT_EQ(v.FindIndex(nullptr), -1);
  void* found = nullptr;
  // A compare function picks the element: here the first one above B's address (D, at 2).
  auto above = [](void* element, void* p) { return element > p ? 0 : 1; };
  EXPECT_EQ(v.Find(B, &found, above), 2);
  EXPECT_EQ(found, D);
  EXPECT_EQ(v.Find(D, &found, above), -1);

  void* old = nullptr;
  EXPECT_EQ(v.SetElementAtEx(0, D, &old), 1);
  EXPECT_EQ(old, A);
  EXPECT_EQ(v.RemoveElementAt(3), C);  // the tail goes, and Append then links after the new tail
  EXPECT_EQ(v.Append(A), 1);
  EXPECT_EQ(contents(v), (std::vector<void*>{D, B, D, A}));
  v.RemoveAll();
  EXPECT_EQ(v.GetSize(), 0);
  EXPECT_EQ(v.Append(B), 1);  // usable after emptying, nodes reused
  EXPECT_EQ(contents(v), (std::vector<void*>{B}));
}

TEST(CPtrVect, AnOwningListFreesWhatItLetsGo) {
  gFreed.clear();
  {
    CPtrVect v(true, &recordFree);
    v.Append(A);
    v.Append(B);
    v.Append(C);
    v.Append(D);
    EXPECT_EQ(v.SetElementAt(0, D), 1);  // the replaced A is freed
    EXPECT_EQ(gFreed, (std::vector<void*>{A}));
    void* old = nullptr;
    EXPECT_EQ(v.SetElementAtEx(1, A, &old), 1);  // the Ex form hands B back instead
    EXPECT_EQ(old, B);
    EXPECT_EQ(gFreed.size(), 1u);
    EXPECT_EQ(v.RemoveElementAt(2), nullptr);  // C is freed, so no pointer to it is returned
    EXPECT_EQ(gFreed.back(), C);
    v.Init(true, &recordFree);  // Init empties the list: D, A, D freed
    EXPECT_EQ(gFreed, (std::vector<void*>{A, C, D, A, D}));
    v.Append(B);
  }
  EXPECT_EQ(gFreed.back(), B);  // and destruction frees the rest
  gFreed.clear();
  {
    CPtrVect v;  // not owning: nothing is freed
    v.Append(A);
    EXPECT_EQ(v.RemoveElementAt(0), A);
    v.Append(B);
  }
  EXPECT_TRUE(gFreed.empty());
}

TEST(CFrameStack, PopReturnsWhatWasPushedFirst) {
  CFrameStack s;
  EXPECT_EQ(s.pop(), nullptr);
  s.push(A);
  s.push(B);
  s.push(C);
  EXPECT_EQ(s.GetElementAt(2), C);
  EXPECT_EQ(s.pop(), A);
  s.push(D);
  EXPECT_EQ(s.pop(), B);
  EXPECT_EQ(s.pop(), C);
  EXPECT_EQ(s.pop(), D);
  EXPECT_EQ(s.pop(), nullptr);
  s.push(A);
  s.RemoveAll();
  EXPECT_EQ(s.GetSize(), 0);
}

TEST(CFrameList, QueuesRecycleRecords) {
  CFrameList l;
  EXPECT_EQ(l.GetFreeCount(), 10);
  EXPECT_EQ(l.GetDataNote(), nullptr);
  std::vector<STREAM_FRAME_INFO*> taken;
  for (int i = 0; i < 12; ++i) {
    STREAM_FRAME_INFO* f = l.GetFreeNote();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->qwPayloadLen, 0u);  // zeroed, the two beyond the first ten included
    EXPECT_EQ(f->pFrameStart, nullptr);
    f->qwPayloadLen = static_cast<uint64_t>(i + 1);
    taken.push_back(f);
  }
  EXPECT_EQ(l.GetFreeCount(), 0);
  for (STREAM_FRAME_INFO* f : taken) l.AddToDataList(f);
  EXPECT_EQ(l.GetDataNote(), taken[0]);
  l.AddToFreeList(taken[0]);
  l.Reset();  // the other eleven go back to the free queue
  EXPECT_EQ(l.GetDataCount(), 0);
  EXPECT_EQ(l.GetFreeCount(), 12);
  EXPECT_EQ(l.GetFreeNote(), taken[0]);  // first in, first out; a recycled record keeps its values
  EXPECT_EQ(taken[0]->qwPayloadLen, 1u);
  l.AddToFreeList(taken[0]);
}  // destruction frees all twelve (the leak checker would say otherwise)

}  // namespace
