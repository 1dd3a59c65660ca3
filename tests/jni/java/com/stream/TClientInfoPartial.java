package com.stream;

/** A client description without most fields (and sDevModel of a wrong type). */
public class TClientInfoPartial {
    public int iClientType;
    public int sDevModel;
    public String sClientToke;
    public String sClientVerNo;
    public String sClientLanguage;
    public String sClientCustomFlag;
}
