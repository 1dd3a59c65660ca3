package com.stream;

/** The user rights a sign-in fills. */
public class TUserRights {
    public int bIfAllPop;
    public byte[] ucUserPopTable;
    public int iUserPopNum;
}
