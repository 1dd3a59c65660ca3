package com.stream;

/** A file order of the local file service. */
public class TFileOrder {
    public int iOrderId;
    public int iRequId;
    public int iFileDataLen;
    public String sFileName;
    public byte[] baOrderData;
}
