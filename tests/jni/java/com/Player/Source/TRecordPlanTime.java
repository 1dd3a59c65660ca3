package com.Player.Source;

/** A time of day of a recording plan section. */
public class TRecordPlanTime {
    public int iHour;
    public int iMinute;
    public int iSecond;

    public TRecordPlanTime() {
    }
}
