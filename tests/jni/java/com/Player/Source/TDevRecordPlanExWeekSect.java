package com.Player.Source;

/** One day of a recording plan (CameraGetDevRecordPlan): its six time sections. */
public class TDevRecordPlanExWeekSect {
    public TRecordPlanTimeSect[] tTimeSect;

    public TDevRecordPlanExWeekSect() {
    }
}
