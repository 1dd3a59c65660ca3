package com.korven;

/** A file order of the library's file service, filled by the binding by field name. */
final class FileOrder {
    public int iOrderId;  // 0 read, 1 write
    public int iRequId;
    public int iFileDataLen;
    public String sFileName;
}
