package com.korven;

/** The client description sent with a sign-in; unset texts are sent empty. */
public final class ClientInfo {
    public int iClientType;
    public String sClientToke;
    public String sDevVendorName;
    public String sDevName;
    public String sDevModel;
    public String sDevVersion;
    public String sDevParam1;
    public String sDevParam2;
    public String sDevParam3;
    public String sDevInfo;
    public String sClientVerNo;
    public String sClientOwner;
    public String sClientLanguage;
    public String sClientCustomFlag;
}
