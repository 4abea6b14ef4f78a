# The order-history CSV export in jq: the same columns, quoting and number forms (the
# benchmark's numbers are non-negative), sorted by the same key with jq's stable sort.
def q: if test("[,\"\r\n]") then "\"" + gsub("\""; "\"\"") + "\"" else . end;
def s: if . == null then "" else . end;
def fx($d): if . == null then "" else pow(10; $d) as $p | (. * $p | round) as $n
  | (($n / $p) | floor | tostring) + "." + (($n % $p) | tostring | ("0" * ($d - length)) + .) end;
"time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id",
(sort_by(.transactionTime // .issueTime // "")[]
 | [(.transactionTime // .issueTime // ""), (.instrument | s), (.side | s), (.type | s),
    (.status | s), (.quantity | fx(1)), (.limitPrice | fx(4)), (.averagePrice | fx(4)),
    (.filledQuantity | fx(1)), (.tif // .timeInForce // ""), (.orderChainId | s)]
 | map(q) | join(","))
