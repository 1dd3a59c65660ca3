package com.Player.Source;

/** One time section of a recording plan day. */
public class TRecordPlanTimeSect {
    public TRecordPlanTime tBeginTime;
    public TRecordPlanTime tEndTime;

    public TRecordPlanTimeSect() {
    }
}
